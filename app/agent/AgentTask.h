// One agent task: what is to be done, how far it got and what it produced. Its stored form is
// one JSON object of fixed keys in a fixed order in the settings row agent_task:<id>; stored
// tasks are compared by that text, so the order is part of the format.
#pragma once

#include "core/ApiProtocol.h"
#include "core/Clock.h"
#include "core/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

class UuidSource;

class AgentTask final {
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
        qint64 providerId = 0;
        std::optional<QString> providerName;
        std::optional<QString> providerPresetId;
        QString systemPrompt;
        std::optional<qint64> topicId;
        std::optional<qint64> userMessageId;
    };

    // A new paused task with a fresh id and the clock's time as its creation time; nothing is
    // stored.
    explicit AgentTask(NewTask fields);
    AgentTask(NewTask fields, UuidSource& uuids, const Clock& clock = systemClock());

    // What is to be done.
    QString id;
    qint64 createdAt = 0; // ms since the epoch
    qint64 providerId = 0;
    QString model;
    ApiProtocol protocol = ApiProtocol::openAi;
    std::optional<qint64> projectId;
    QString goal;
    QString systemPrompt;
    QString endpoint; // empty: not compared with the service's current one
    std::optional<qint64> topicId;
    std::optional<qint64> userMessageId;
    std::optional<QString> providerName;
    std::optional<QString> providerPresetId;
    std::optional<qint64> answerMessageId;
    std::optional<qint64> totalMs; // none: running time is not recorded

    // How the requests fitted the window.
    qint64 contextTokens = 0;
    qint64 contextWindowTokens = 0;
    bool contextCompacted = false;
    bool contextBlocked = false;
    qint64 outputTokenLimit = 0;
    std::optional<QString> finishNotice;
    Json requests = Json::array();

    // How far it got.
    QString status = paused;
    QString answer;
    std::optional<QString> error;
    std::optional<QString> errorCode;
    qint64 rounds = 0;
    qint64 calls = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    bool usageComplete = true;
    bool finalReady = false;

    // The conversation and what it produced; each list holds JSON objects.
    QStringList instructions;
    Json messages = Json::array();
    Json pending = Json::array();
    Json steps = Json::array();
    Json artifacts = Json::array();
    Json sources = Json::array();

    bool canResume() const { return status != completed; }

    // The settings key of this task's row.
    QString storageKey() const;

    // All keys, nulls included, in the stored order.
    Json toJson() const;
    // Throws TypeError for a missing key or a value of another type (and for a document nested
    // too deep to copy safely), FormatException("Task ID") for a malformed id and ArgumentError
    // for an unknown protocol name. The status text is read as it stands.
    static AgentTask fromJson(const Json& object);

private:
    AgentTask() = default;
};

namespace agentKeys {

// agent_task:<task id>
QString task(const QString& taskId);
// agent_note:<task id>:<file>:<project id>; its value is the knowledge document id.
QString note(const QString& taskId, const QString& file, qint64 projectId);

} // namespace agentKeys
