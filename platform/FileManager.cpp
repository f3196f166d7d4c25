/*
 * Shows a file through one implementation chosen at compile time and held as a process-wide
 * static. The Windows and macOS versions launch a program and finish without suspending. The third
 * asks a file manager over the session bus, suspends until a reply or a timeout, and opens the
 * containing folder when there is no bus or the request fails.
 */
#include "platform/FileManager.h"

#include "core/Promise.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace {

#if defined(Q_OS_WIN)

class WindowsFileManager final : public FileManager {
public:
    QCoro::Task<bool> showFile(QString absolutePath) override {
        // Explorer parses its own command line: the path goes in quotes right after the comma,
        // so spaces and commas in it arrive intact (QProcess would quote the whole argument).
        QProcess process;
        process.setProgram(QStringLiteral("explorer.exe"));
        // C:/My Docs/a,b.txt becomes /select,"C:\My Docs\a,b.txt", with the backslashes explorer
        // expects.
        process.setNativeArguments(
            QStringLiteral("/select,\"%1\"").arg(QDir::toNativeSeparators(absolutePath)));
        // True means that the process was launched; explorer's own exit code is not seen.
        co_return process.startDetached();
    }
};

#elif defined(Q_OS_MACOS)

class MacFileManager final : public FileManager {
public:
    QCoro::Task<bool> showFile(QString absolutePath) override {
        co_return QProcess::startDetached(QStringLiteral("open"),
                                          {QStringLiteral("-R"), absolutePath});
    }
};

#else

class FreedesktopFileManager final : public FileManager {
public:
    QCoro::Task<bool> showFile(QString absolutePath) override {
        const QString folder = QFileInfo(absolutePath).absolutePath();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.FileManager1"),
                QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
            call << QStringList{QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded)}
                 << QString();
            // The reply only says that the request was taken; the file manager is not awaited.
            Promise<bool> answered;
            // Taken before the promise moves into the handler below, which leaves answered
            // moved-from.
            Future<bool> answer = answered.future();
            // Without a reply in 5000 ms the watcher finishes with an error, so the wait is
            // bounded and the folder is tried instead.
            auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                             [promise = std::make_shared<Promise<bool>>(std::move(answered))](
                                 QDBusPendingCallWatcher* self) {
                                 self->deleteLater();
                                 promise->set(!self->isError());
                             });
            if (co_await answer) {
                co_return true;
            }
        }
        // Reached without a bus or after an error: for /home/u/a.txt this opens /home/u, with no
        // file selected.
        co_return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
};

#endif

} // namespace

FileManager& systemFileManager() {
#if defined(Q_OS_WIN)
    static WindowsFileManager manager;
#elif defined(Q_OS_MACOS)
    static MacFileManager manager;
#else
    static FreedesktopFileManager manager;
#endif
    return manager;
}
