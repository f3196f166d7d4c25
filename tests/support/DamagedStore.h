// A store file damaged inside, where neither its header nor its schema shows it: 301 chats,
// each with a message, closed so that everything is in the main file, then 8 KiB of random
// bytes in its middle.
#pragma once

#include "support/TempChatStore.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

// Writes the damaged store of the application support folder `folder` (its
// databases/model_chat.db).
inline void writeDamagedStoreIn(const QString& folder) {
    auto store = std::make_unique<ChatStore>(folder);
    auto job = [](SqliteConnection& c) {
        c.exec("BEGIN");
        for (int i = 0; i < 301; ++i) {
            c.execute("INSERT INTO topics (title, model, updated_at) VALUES (?, 'm', 1)",
                      QStringLiteral("chat %1").arg(i));
            c.execute("INSERT INTO messages (topic_id, role, content, created_at) "
                      "VALUES (?, 'user', ?, 1)",
                      c.lastInsertRowId(), QString(400, QLatin1Char('x')));
        }
        c.exec("COMMIT");
    };
    auto filling = store->run(job);
    await(std::move(filling));
    store.reset();
    QFile file(QDir(folder).filePath(QStringLiteral("databases/model_chat.db")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    ASSERT_GT(size, 64 * 1024);
    QByteArray noise(8 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(51);
    for (char& byte : noise) {
        byte = char(generator.bounded(256));
    }
    ASSERT_TRUE(file.seek(size / 2 / 4096 * 4096));
    file.write(noise);
    file.close();
}

inline void writeDamagedStore(TempChatStore& t) {
    t.store.reset();
    writeDamagedStoreIn(t.dir.path());
    t.reopen();
}

inline QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
