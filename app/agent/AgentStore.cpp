#include "agent/AgentStore.h"

#include "core/ChatStore.h"
#include "core/SettingsKeys.h"

#include <vector>

AgentStore::AgentStore()
    : AgentStore(ChatStore::instance()) {}

AgentStore::AgentStore(ChatStore& store)
    : store_(&store) {}

QCoro::Task<std::map<qint64, AgentTask>> AgentStore::forTopic(qint64 topicId) {
    const QString pattern = settingsKeys::agentTaskPattern;
    // Records hold whole answers: they are read and parsed on the database thread.
    auto job = [pattern, topicId](SqliteConnection& connection) {
        std::map<qint64, AgentTask> tasks;
        auto rows =
            connection.prepare("SELECT value FROM settings WHERE key GLOB ? ORDER BY rowid");
        rows.bind(1, pattern);
        while (rows.step()) {
            const auto object = json::parse(rows.columnText(0).toUtf8());
            if (!object) {
                continue;
            }
            try {
                AgentTask task = AgentTask::fromJson(*object);
                if (task.topicId != topicId || !task.userMessageId) {
                    continue;
                }
                const qint64 messageId = *task.userMessageId;
                auto found = tasks.find(messageId);
                if (found == tasks.end()) {
                    tasks.emplace(messageId, std::move(task));
                } else if (task.createdAt >= found->second.createdAt) {
                    found->second = std::move(task);
                }
            } catch (const AppException&) {
                // Not a task record this build can read; the row stays as it is.
            }
        }
        return tasks;
    };
    co_return co_await store_->run(job);
}
