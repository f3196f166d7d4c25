#include "settings/AppStartup.h"

#include "core/Errors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

StartupFailure::StartupFailure(QString step, QString reason)
    : step_(std::move(step))
    , reason_(std::move(reason))
    , what_(describe().toUtf8()) {}

QString StartupFailure::describe() const {
    return step_.isEmpty() ? reason_ : step_ + QStringLiteral(": ") + reason_;
}

QString describeFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const StartupFailure& failure) {
        return failure.describe();
    } catch (const AppException& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QCoro::Task<> runStartupSteps(QList<StartupStep> steps) {
    for (const StartupStep& step : steps) {
        std::exception_ptr error;
        try {
            co_await step.run();
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            throw StartupFailure(step.name, describeFailure(error));
        }
    }
}

FailureReporter systemFailureReporter() {
    FailureReporter reporter;
    reporter.writeError = [](const QString& text) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    reporter.canShowWindow = [] {
        const QString platform = QGuiApplication::platformName();
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
               platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    };
    reporter.showMessage = [](const QString& text, std::function<void()> then) {
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Tavrine"),
                                    QStringLiteral("Tavrine could not start."), QMessageBox::Ok);
        box->setInformativeText(text);
        box->setAttribute(Qt::WA_DeleteOnClose);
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

void reportStartupFailure(const QString& reason, const FailureReporter& reporter) {
    reporter.writeError(QStringLiteral("Tavrine: start-up failed: ") + reason);
    if (reporter.canShowWindow()) {
        reporter.showMessage(reason, [exit = reporter.exit] { exit(1); });
    } else {
        reporter.exit(1);
    }
}
