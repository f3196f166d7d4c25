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
    auto job = [pattern](SqliteConnection& connection) {
        std::vector<QString> values;
        auto rows =
            connection.prepare("SELECT value FROM settings WHERE key GLOB ? ORDER BY rowid");
        rows.bind(1, pattern);
        while (rows.step()) {
            values.push_back(rows.columnText(0));
        }
        return values;
    };
    const std::vector<QString> values = co_await store_->run(job);
    std::map<qint64, AgentTask> tasks;
    for (const QString& value : values) {
        const auto object = json::parse(value.toUtf8());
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
    co_return tasks;
}
