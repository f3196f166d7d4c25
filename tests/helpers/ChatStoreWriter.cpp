// A child process for the crash test: writes one chat with five messages per transaction
// through ChatStore, and prints each chat's number once its transaction has committed.
// It runs until it is killed.
#include "core/ChatStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int messagesPerChat = 5;

QCoro::Task<> writeForever(ChatStore& store, qint64 first) {
    for (qint64 number = first;; ++number) {
        auto job = [number](SqliteConnection& c) {
            c.execute("INSERT INTO topics (title, model, updated_at) VALUES (?, 'm', ?)",
                      QString::number(number), number);
            const qint64 topic = c.lastInsertRowId();
            for (int i = 0; i < messagesPerChat; ++i) {
                c.execute("INSERT INTO messages (topic_id, role, content, created_at) "
                          "VALUES (?, 'user', ?, ?)",
                          topic, QString(512, QLatin1Char('a' + i)), number);
            }
        };
        co_await store.transaction(job);
        std::printf("%lld\n", static_cast<long long>(number));
        std::fflush(stdout);
    }
}

QCoro::Task<> run(ChatStore& store, qint64 first) {
    try {
        co_await writeForever(store, first);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: chat_store_writer <folder> <first number>\n");
        return 2;
    }
    ChatStore store(QString::fromLocal8Bit(argv[1]));
    const qint64 first = QByteArray(argv[2]).toLongLong();
    QTimer::singleShot(0, [&] { run(store, first); });
    return application.exec();
}
