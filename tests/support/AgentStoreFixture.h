// An agent store over a real temporary database and attachment folder, with a manual clock,
// known task ids and the chats, messages and projects its tests need.
#pragma once

#include "agent/AgentStore.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "support/Async.h"
#include "support/ManualClock.h"
#include "support/SequenceUuids.h"
#include "support/TempChatStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <optional>

struct AgentStoreFixture {
    TempChatStore temp;
    QTemporaryDir files;
    ManualClock clock{5000};
    SequenceUuids uuids;
    AgentStore agents{*temp.store};
    ProviderConfig provider;

    AgentStoreFixture() {
        provider.name = QStringLiteral("Service");
        temp.store->setAttachmentStore(std::make_shared<AttachmentStore>(files.path()));
        temp.store->setClock(&clock);
    }

    ChatStore& store() { return *temp.store; }

    // A chat with its first user message: {chat id, message id}.
    std::pair<qint64, qint64> chatWithQuestion(std::optional<qint64> projectId = std::nullopt) {
        const qint64 chat = await(store().createTopicWithMessage(
            provider, QStringLiteral("m"), QStringLiteral("question"),
            NewTopicDetails{.attachments = {}, .draftKey = std::nullopt, .projectId = projectId}));
        auto job = [chat](SqliteConnection& c) {
            return *c.queryInt64("SELECT max(id) FROM messages WHERE topic_id = ?", chat);
        };
        return {chat, temp.query(job)};
    }

    qint64 project(const QString& name = QStringLiteral("P")) {
        return await(store().saveProject(name, QString(), QString()));
    }

    // A paused task with the next known id; a chat task when topic and message are given.
    std::shared_ptr<AgentTask> newTask(std::optional<qint64> topicId = std::nullopt,
                                       std::optional<qint64> userMessageId = std::nullopt,
                                       std::optional<qint64> projectId = std::nullopt) {
        AgentTask::NewTask f;
        f.goal = QStringLiteral("the goal");
        f.model = QStringLiteral("model-x");
        f.providerId = 9;
        f.providerName = QStringLiteral("Service");
        f.providerPresetId = QStringLiteral("preset");
        f.topicId = topicId;
        f.userMessageId = userMessageId;
        f.projectId = projectId;
        return std::make_shared<AgentTask>(std::move(f), uuids, clock);
    }

    QString storedRow(const QString& key) {
        auto job = [key](SqliteConnection& c) { return ChatStore::settingValue(c, key); };
        return temp.query(job).value_or(QString());
    }

    qint64 count(const char* sql) {
        auto job = [sql](SqliteConnection& c) { return c.queryInt64(sql).value_or(-1); };
        return temp.query(job);
    }

    // The files of a task's artifact folder, temporary ones included.
    QStringList folderEntries(const AgentTask& task) const {
        return QDir(files.path() + QStringLiteral("/agent_artifacts/") + task.id)
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

// The message of the Error the task fails with; "<none>" when it succeeds.
template <typename Error, typename T> QString agentFailure(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("<none>");
}
