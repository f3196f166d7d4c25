// A ChatStore of its own over a fresh temporary folder, so tests in parallel never share a file.
#pragma once

#include "core/ChatStore.h"
#include "core/Sqlite.h"
#include "support/Async.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

struct TempChatStore {
    QTemporaryDir dir;
    std::unique_ptr<ChatStore> store = std::make_unique<ChatStore>(dir.path());

    QString databasePath() const {
        return QDir(dir.path()).filePath(QStringLiteral("databases/model_chat.db"));
    }
    // Closes the connection (the next store opens the file afresh).
    void reopen() {
        store.reset();
        store = std::make_unique<ChatStore>(dir.path());
    }
    // Runs one synchronous job on the store's connection and returns its result. The task is
    // named before it is awaited and the job is passed by name (GCC 12 destroys temporaries in
    // an awaited expression twice).
    template <typename F> auto query(F job) {
        auto task = store->run(job);
        return await(std::move(task));
    }
    // A chat row written straight into the file (model "m", changed at 1); returns its id.
    qint64 addTopic(const QString& title) {
        auto job = [title](SqliteConnection& c) {
            c.execute("INSERT INTO topics (title, model, updated_at) VALUES (?, 'm', 1)", title);
            return c.lastInsertRowId();
        };
        return query(job);
    }
};
