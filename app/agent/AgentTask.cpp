/*
 * Builds new agent tasks and converts them to and from the JSON object that is stored for them.
 * Writing puts out the full set of keys, with null for an absent value; reading checks the
 * object's shape and depth first, then fills a blank task field by field and throws at the first
 * value that does not fit. Some keys may be missing and then get a default, so a row with fewer
 * keys still loads, while identity, goal, progress and status must be present. A field added to
 * the task needs its line in both directions, or it is lost when the task is stored and read
 * again.
 */
#include "agent/AgentTask.h"

#include "agent/AgentEntries.h"

#include "core/ArgumentError.h"
#include "core/Errors.h"
#include "core/SettingsKeys.h"
#include "core/Uuid.h"

#include <string_view>

namespace {

// Copying, comparing and writing a JSON value recurse in the library; a stored row can come
// from outside, so its depth is checked before any of them. The tool-turn reader already stops
// at half this depth, so no task the agent writes comes near it.
constexpr int maxTaskDepth = 512;

// The record keeps the protocol by its enum name, not by its wire id.
QString protocolName(ApiProtocol protocol) {
    // Whatever is not anthropic is written as "openAi", so a further protocol needs its own name
    // here and in protocolFromName, or it would come back as openAi.
    return protocol == ApiProtocol::anthropic ? QStringLiteral("anthropic")
                                              : QStringLiteral("openAi");
}

// The match is exact, case included: "openai" is refused, and with it the whole task.
ApiProtocol protocolFromName(const QString& name) {
    if (name == QLatin1String("openAi")) {
        return ApiProtocol::openAi;
    }
    if (name == QLatin1String("anthropic")) {
        return ApiProtocol::anthropic;
    }
    throw ArgumentError(QStringLiteral("protocol"), QStringLiteral("unknown protocol name"));
}

// Any 36 of a-f, 0-9 and "-": the id names a settings key and a folder, so nothing else passes.
bool isTaskId(const QString& id) {
    // Together with the character test this accepts the same ids as the pattern taskFolder uses,
    // so a task that loads also has an artifact folder. Upper case letters are refused, and the
    // position of the hyphens is not checked.
    if (id.size() != 36) {
        return false;
    }
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'f') || (u >= u'0' && u <= u'9') || u == u'-')) {
            return false;
        }
    }
    return true;
}

// Null instead of leaving the key out keeps the set of keys the same for every task, which the
// comparison of stored texts relies on.
Json optionalText(const std::optional<QString>& value) {
    return value ? agentEntries::jsonText(*value) : Json(nullptr);
}

Json optionalNumber(const std::optional<qint64>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Absent or null gives an empty list; anything else must be an array.
const Json* listAt(const Json& object, std::string_view key) {
    // Null here means "no list" to both readers, which then return their empty result; it is not
    // an error.
    if (json::presence(object, key) != json::Presence::value) {
        return nullptr;
    }
    return &json::requireArray(object, key);
}

QString elementError(std::string_view key, const char* expected) {
    return QStringLiteral("agent task: every element of \"%1\" must be %2")
        .arg(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
             QLatin1String(expected));
}

// Each element's type is tested before it is fetched, so a wrong one gives a TypeError that names
// the list rather than the library's own exception.
QStringList readInstructions(const Json& object) {
    QStringList instructions;
    if (const Json* list = listAt(object, "instructions")) {
        for (const Json& element : *list) {
            if (!element.is_string()) {
                throw TypeError(elementError("instructions", "a string"));
            }
            instructions.append(json::toQString(element.get<std::string>()));
        }
    }
    return instructions;
}

// Copies the elements one by one and leaves their keys unexamined. The copy recurses, so fromJson
// has to check the depth before calling this.
Json readObjects(const Json& object, std::string_view key) {
    Json objects = Json::array();
    if (const Json* list = listAt(object, key)) {
        for (const Json& element : *list) {
            if (!element.is_object()) {
                throw TypeError(elementError(key, "an object"));
            }
            objects.push_back(element);
        }
    }
    return objects;
}

} // namespace

AgentTask::AgentTask(NewTask fields)
    : AgentTask(std::move(fields), systemUuids(), systemClock()) {}

// Status, answer, counters and lists take their defaults from the class, which makes the task
// paused and empty. The total time starts at 0 rather than none, because none would mean that
// running time is not recorded.
AgentTask::AgentTask(NewTask fields, UuidSource& uuids, const Clock& clock)
    : id(uuids.next())
    , createdAt(clock.nowMs())
    , providerId(fields.providerId)
    , model(std::move(fields.model))
    , protocol(fields.protocol)
    , projectId(fields.projectId)
    , goal(std::move(fields.goal))
    , systemPrompt(std::move(fields.systemPrompt))
    , endpoint(std::move(fields.endpoint))
    , topicId(fields.topicId)
    , userMessageId(fields.userMessageId)
    , providerName(std::move(fields.providerName))
    , providerPresetId(std::move(fields.providerPresetId))
    , totalMs(0) {}

QString AgentTask::storageKey() const {
    return agentKeys::task(id);
}

// Tasks with equal fields give equal text, which lets a stored row be checked against an expected
// task. Moving, renaming or dropping a line changes that text, and rows already stored would no
// longer match.
Json AgentTask::toJson() const {
    Json object = Json::object();
    object["id"] = agentEntries::jsonText(id);
    object["createdAt"] = createdAt;
    object["providerId"] = providerId;
    object["model"] = agentEntries::jsonText(model);
    object["protocol"] = agentEntries::jsonText(protocolName(protocol));
    object["projectId"] = optionalNumber(projectId);
    object["goal"] = agentEntries::jsonText(goal);
    object["systemPrompt"] = agentEntries::jsonText(systemPrompt);
    object["endpoint"] = agentEntries::jsonText(endpoint);
    object["topicId"] = optionalNumber(topicId);
    object["userMessageId"] = optionalNumber(userMessageId);
    object["answerMessageId"] = optionalNumber(answerMessageId);
    object["totalMs"] = optionalNumber(totalMs);
    object["outputTokenLimit"] = outputTokenLimit;
    object["finishNotice"] = optionalText(finishNotice);
    object["requests"] = requests;
    object["providerName"] = optionalText(providerName);
    object["providerPresetId"] = optionalText(providerPresetId);
    object["contextTokens"] = contextTokens;
    object["contextWindowTokens"] = contextWindowTokens;
    object["contextCompacted"] = contextCompacted;
    object["contextBlocked"] = contextBlocked;
    object["status"] = agentEntries::jsonText(status);
    object["answer"] = agentEntries::jsonText(answer);
    object["error"] = optionalText(error);
    object["errorCode"] = optionalText(errorCode);
    object["rounds"] = rounds;
    object["calls"] = calls;
    object["inputTokens"] = inputTokens;
    object["outputTokens"] = outputTokens;
    object["usageComplete"] = usageComplete;
    object["finalReady"] = finalReady;
    // Rebuilt as an array because the instructions are held as Qt strings; the other lists are
    // JSON already and are copied as they are.
    Json instructionTexts = Json::array();
    for (const QString& instruction : instructions) {
        instructionTexts.push_back(agentEntries::jsonText(instruction));
    }
    object["instructions"] = std::move(instructionTexts);
    object["messages"] = messages;
    object["pending"] = pending;
    object["steps"] = steps;
    object["artifacts"] = artifacts;
    object["sources"] = sources;
    return object;
}

// Works on a local task, so a throw part way leaves nothing half filled behind. Values are checked
// for type only, not for range: a negative counter is accepted.
AgentTask AgentTask::fromJson(const Json& object) {
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("agent task: not an object"));
    }
    // Must stay ahead of readObjects, whose copies recurse as deep as the value is nested. The
    // limit covers the whole object, keys this reader does not know included.
    if (json::deeperThan(object, maxTaskDepth)) {
        throw TypeError(QStringLiteral("agent task: nested too deeply"));
    }
    AgentTask task;
    task.providerId = json::requireInt(object, "providerId");
    task.model = json::requireString(object, "model");
    task.protocol = protocolFromName(json::requireString(object, "protocol"));
    task.projectId = json::optionalInt(object, "projectId");
    task.topicId = json::optionalInt(object, "topicId");
    task.userMessageId = json::optionalInt(object, "userMessageId");
    task.answerMessageId = json::optionalInt(object, "answerMessageId");
    // Kept as none when absent, unlike the counters below: turning it into 0 would start time
    // recording for a task that has none.
    task.totalMs = json::optionalInt(object, "totalMs");
    task.goal = json::requireString(object, "goal");
    task.systemPrompt = json::requireString(object, "systemPrompt");
    // A missing endpoint becomes the empty text, which stands for "do not compare with the
    // service", so such a task can be resumed whatever address the service has now.
    task.endpoint = json::optionalString(object, "endpoint").value_or(QString());
    task.providerName = json::optionalString(object, "providerName");
    task.providerPresetId = json::optionalString(object, "providerPresetId");
    task.finishNotice = json::optionalString(object, "finishNotice");
    // From here to contextBlocked a missing key falls back to the same default a new task has.
    task.outputTokenLimit = json::optionalInt(object, "outputTokenLimit").value_or(0);
    task.contextTokens = json::optionalInt(object, "contextTokens").value_or(0);
    task.contextWindowTokens = json::optionalInt(object, "contextWindowTokens").value_or(0);
    task.contextCompacted = json::optionalBool(object, "contextCompacted").value_or(false);
    task.contextBlocked = json::optionalBool(object, "contextBlocked").value_or(false);

    task.id = json::requireString(object, "id");
    if (!isTaskId(task.id)) {
        throw FormatException(QStringLiteral("Task ID"));
    }

    task.createdAt = json::requireInt(object, "createdAt");
    task.rounds = json::requireInt(object, "rounds");
    task.calls = json::requireInt(object, "calls");
    task.inputTokens = json::requireInt(object, "inputTokens");
    task.outputTokens = json::requireInt(object, "outputTokens");
    // Not matched against the four known values. An unknown status counts as resumable, since
    // canResume only rules out "completed".
    task.status = json::requireString(object, "status");
    task.answer = json::requireString(object, "answer");
    task.error = json::optionalString(object, "error");
    task.errorCode = json::optionalString(object, "errorCode");
    // Required, while finalReady on the next line may be missing and is then false.
    task.usageComplete = json::requireBool(object, "usageComplete");
    task.finalReady = json::optionalBool(object, "finalReady").value_or(false);

    // A missing or null list is read as empty, but a single element of the wrong type refuses the
    // whole task instead of being dropped.
    task.instructions = readInstructions(object);
    task.requests = readObjects(object, "requests");
    task.messages = readObjects(object, "messages");
    task.pending = readObjects(object, "pending");
    task.steps = readObjects(object, "steps");
    task.artifacts = readObjects(object, "artifacts");
    task.sources = readObjects(object, "sources");
    return task;
}

namespace agentKeys {

QString task(const QString& taskId) {
    return settingsKeys::agentTask(taskId);
}

// Gives the same key saveProjectNote builds, since both go through settingsKeys::agentNote; a
// different spelling here would miss the saved links.
QString note(const QString& taskId, const QString& file, qint64 projectId) {
    return settingsKeys::agentNote(taskId, file, projectId);
}

} // namespace agentKeys
