/*
 * Fills a FailureReporter with callbacks for writing an error, checking for a usable display,
 * showing a message and ending the program. None of them blocks in a nested event loop.
 */
#include "settings/widgets/SystemFailureReporter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

FailureReporter systemFailureReporter() {
    FailureReporter reporter;
    reporter.writeError = [](const QString& text) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    reporter.canShowWindow = [] {
        const QString platform = QGuiApplication::platformName();
        // A plain QCoreApplication cannot show widgets, and the two named platforms put no window
        // on a real screen.
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
               platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    };
    reporter.showMessage = [](const QString& text, std::function<void()> then) {
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Tavrine"),
                                    QStringLiteral("Tavrine could not start."), QMessageBox::Ok);
        box->setInformativeText(text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, so the follow-up waits for the finished signal. It is called
        // without a check and must not be empty.
        QObject::connect(box, &QMessageBox::finished, box, [then = std::move(then)] { then(); });
        box->open();
    };
    reporter.exit = [](int status) {
        // exit() before the event loop runs would be lost; post it instead.
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [status] { QCoreApplication::exit(status); });
    };
    return reporter;
}
