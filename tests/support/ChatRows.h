// Many chats of many user messages written in one job on a store's connection, for the tests and
// benchmarks that search a large history. Chat t is titled "Chat t" and changed at t; the text of
// its message m is content(t, m). Needs nothing from the test framework, so benchmarks use it too.
#pragma once

#include "core/Sqlite.h"

#include <QString>

template <typename Content>
void insertChats(SqliteConnection& c, int topics, int messagesPerTopic, Content content) {
    auto topic = c.prepare("INSERT INTO topics (title, model, updated_at) VALUES (?, 'm', ?)");
    auto message = c.prepare("INSERT INTO messages (topic_id, role, content, created_at) "
                             "VALUES (?, 'user', ?, 1)");
    for (int t = 0; t < topics; ++t) {
        topic.bindAll(QStringLiteral("Chat %1").arg(t), qint64(t));
        topic.run();
        topic.reset();
        const qint64 topicId = c.lastInsertRowId();
        for (int m = 0; m < messagesPerTopic; ++m) {
            message.bindAll(topicId, content(t, m));
            message.run();
            message.reset();
        }
    }
}
