// Collects every message logged while it lives, from any thread, and restores the previous
// handler afterwards. One capture at a time.
//
//   LogCapture log;
//   ... code under test ...
//   EXPECT_FALSE(log.text().contains("secret"));
#pragma once

#include <QByteArray>
#include <QList>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <mutex>

namespace testsupport {

struct LoggedMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

class LogCapture final {
public:
    LogCapture() {
        const std::lock_guard lock(mutex());
        store().clear();
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<LoggedMessage> messages() const {
        const std::lock_guard lock(mutex());
        return store();
    }
    // Every message as "category: text", one per line.
    QString text() const {
        QString all;
        for (const LoggedMessage& message : messages()) {
            all += QString::fromUtf8(message.category) + QStringLiteral(": ") + message.text +
                   QLatin1Char('\n');
        }
        return all;
    }

private:
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static QList<LoggedMessage>& store() {
        static QList<LoggedMessage> instance;
        return instance;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        const std::lock_guard lock(mutex());
        store().append({type, QByteArray(context.category ? context.category : ""), text});
    }

    QtMessageHandler previous_ = nullptr;
};

} // namespace testsupport
