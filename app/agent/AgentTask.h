// One agent task as the chat and the store read it, with its stored form (one JSON object in the
// settings row agent_task:<id>). Keys this class does not model are kept as they were read, so
// rewriting a row never drops what the agent stored.
#pragma once

#include "core/ApiProtocol.h"
#include "core/Clock.h"
#include "core/Json.h"

#include <QString>

#include <optional>

class UuidSource;

class AgentTask {
public:
    // Status values.
    static inline const QString paused = QStringLiteral("paused");
    static inline const QString running = QStringLiteral("running");
    static inline const QString completed = QStringLiteral("completed");
    static inline const QString failed = QStringLiteral("failed");

    struct NewTask {
        QString endpoint;
        QString goal;
        QString model;
        std::optional<qint64> projectId;
        ApiProtocol protocol = ApiProtocol::openAi;
        std::optional<qint64> providerId;
        QString providerName;
        std::optional<QString> providerPresetId;
        QString systemPrompt;
        std::optional<qint64> topicId;
        std::optional<qint64> userMessageId;
    };

    // A new paused task with a fresh id, an empty answer and the clock's time as its creation
    // time; nothing is stored.
    explicit AgentTask(NewTask fields);
    AgentTask(NewTask fields, UuidSource& uuids, const Clock& clock = systemClock());

    QString id;
    std::optional<qint64> providerId;
    QString providerName;
    std::optional<QString> providerPresetId;
    QString model;
    ApiProtocol protocol = ApiProtocol::openAi;
    QString endpoint;
    QString goal;
    QString systemPrompt;
    std::optional<qint64> projectId;
    std::optional<qint64> topicId;
    std::optional<qint64> userMessageId;
    std::optional<qint64> answerMessageId;
    QString status = paused;
    QString answer;
    qint64 createdAt = 0; // ms since the epoch
    qint64 updatedAt = 0;

    bool canResume() const { return status != completed; }

    // The settings key of this task's row.
    QString storageKey() const;

    Json toJson() const;
    // Throws TypeError when "id" is not a lower-case UUID, a modelled key has the wrong type,
    // or "status" is not one of the four values.
    static AgentTask fromJson(const Json& object);

private:
    AgentTask() = default;
    Json extra_ = Json::object(); // keys not modelled here, in their stored order
};

namespace agentKeys {

// agent_task:<task id>
QString task(const QString& taskId);
// agent_note:<task id>:<file>:<project id>; its value is the knowledge document id.
QString note(const QString& taskId, const QString& file, qint64 projectId);

} // namespace agentKeys
