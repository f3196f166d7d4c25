#include "agent/AgentTask.h"

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/SettingsKeys.h"
#include "core/Uuid.h"

#include <array>
#include <string_view>

namespace {

// The keys this class models; everything else goes to extra_ and back unchanged.
constexpr std::array<std::string_view, 17> modelledKeys{"id",
                                                        "providerId",
                                                        "providerName",
                                                        "providerPresetId",
                                                        "model",
                                                        "protocol",
                                                        "endpoint",
                                                        "goal",
                                                        "systemPrompt",
                                                        "projectId",
                                                        "topicId",
                                                        "userMessageId",
                                                        "answerMessageId",
                                                        "status",
                                                        "answer",
                                                        "createdAt",
                                                        "updatedAt"};

bool isModelled(const std::string& key) {
    for (std::string_view known : modelledKeys) {
        if (key == known) {
            return true;
        }
    }
    return false;
}

// The record keeps the protocol by its enum name.
QString protocolName(ApiProtocol protocol) {
    return protocol == ApiProtocol::anthropic ? QStringLiteral("anthropic")
                                              : QStringLiteral("openAi");
}

ApiProtocol protocolFromName(const QString& name) {
    if (name == QLatin1String("openAi")) {
        return ApiProtocol::openAi;
    }
    if (name == QLatin1String("anthropic")) {
        return ApiProtocol::anthropic;
    }
    throw TypeError(QStringLiteral("agent task: unknown protocol"));
}

Json optionalNumber(const std::optional<qint64>& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

AgentTask::AgentTask(NewTask fields)
    : AgentTask(std::move(fields), systemUuids(), systemClock()) {}

AgentTask::AgentTask(NewTask fields, UuidSource& uuids, const Clock& clock)
    : id(uuids.next())
    , providerId(fields.providerId)
    , providerName(std::move(fields.providerName))
    , providerPresetId(std::move(fields.providerPresetId))
    , model(std::move(fields.model))
    , protocol(fields.protocol)
    , endpoint(std::move(fields.endpoint))
    , goal(std::move(fields.goal))
    , systemPrompt(std::move(fields.systemPrompt))
    , projectId(fields.projectId)
    , topicId(fields.topicId)
    , userMessageId(fields.userMessageId)
    , createdAt(clock.nowMs()) {}

QString AgentTask::storageKey() const {
    return agentKeys::task(id);
}

Json AgentTask::toJson() const {
    Json object = Json::object();
    object["id"] = json::toStd(id);
    object["providerId"] = optionalNumber(providerId);
    object["providerName"] = json::toStd(providerName);
    object["providerPresetId"] =
        providerPresetId ? Json(json::toStd(*providerPresetId)) : Json(nullptr);
    object["model"] = json::toStd(model);
    object["protocol"] = json::toStd(protocolName(protocol));
    object["endpoint"] = json::toStd(endpoint);
    object["goal"] = json::toStd(goal);
    object["systemPrompt"] = json::toStd(systemPrompt);
    object["projectId"] = optionalNumber(projectId);
    object["topicId"] = optionalNumber(topicId);
    object["userMessageId"] = optionalNumber(userMessageId);
    object["answerMessageId"] = optionalNumber(answerMessageId);
    object["status"] = json::toStd(status);
    object["answer"] = json::toStd(answer);
    object["createdAt"] = createdAt;
    object["updatedAt"] = updatedAt;
    for (const auto& [key, value] : extra_.items()) {
        object[key] = value;
    }
    return object;
}

AgentTask AgentTask::fromJson(const Json& object) {
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("agent task: not an object"));
    }
    AgentTask task;
    task.id = json::requireString(object, "id");
    if (!isLowerCaseUuidV4(task.id)) {
        throw TypeError(QStringLiteral("agent task: malformed id"));
    }
    task.providerId = json::optionalInt(object, "providerId");
    task.providerName = json::optionalString(object, "providerName").value_or(QString());
    task.providerPresetId = json::optionalString(object, "providerPresetId");
    task.model = json::optionalString(object, "model").value_or(QString());
    if (auto protocol = json::optionalString(object, "protocol")) {
        task.protocol = protocolFromName(*protocol);
    }
    task.endpoint = json::optionalString(object, "endpoint").value_or(QString());
    task.goal = json::optionalString(object, "goal").value_or(QString());
    task.systemPrompt = json::optionalString(object, "systemPrompt").value_or(QString());
    task.projectId = json::optionalInt(object, "projectId");
    task.topicId = json::optionalInt(object, "topicId");
    task.userMessageId = json::optionalInt(object, "userMessageId");
    task.answerMessageId = json::optionalInt(object, "answerMessageId");
    task.status = json::requireString(object, "status");
    if (task.status != paused && task.status != running && task.status != completed &&
        task.status != failed) {
        throw TypeError(QStringLiteral("agent task: unknown status"));
    }
    task.answer = json::optionalString(object, "answer").value_or(QString());
    task.createdAt = json::optionalInt(object, "createdAt").value_or(0);
    task.updatedAt = json::optionalInt(object, "updatedAt").value_or(0);
    for (const auto& [key, value] : object.items()) {
        if (!isModelled(key)) {
            task.extra_[key] = value;
        }
    }
    return task;
}

namespace agentKeys {

QString task(const QString& taskId) {
    return settingsKeys::agentTask(taskId);
}

QString note(const QString& taskId, const QString& file, qint64 projectId) {
    return settingsKeys::agentNote(taskId, file, projectId);
}

} // namespace agentKeys
