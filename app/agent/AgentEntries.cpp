/*
 * Each builder returns a fresh JSON object and touches no shared state. Names, file names and
 * message texts pass through one cleaning helper on their way in, while a call's arguments are
 * stored as the call holds them. A pending entry starts from the call's own serialized form and
 * gains the step index.
 */
#include "agent/AgentEntries.h"

#include "api/ModelToolTurn.h"
#include "core/Text.h"

namespace agentEntries {

Json jsonText(const QString& value) {
    return json::toStd(text::replaceLoneSurrogates(value));
}

Json request(qint64 round, qint64 outputLimit, bool toolsEnabled) {
    Json entry = Json::object();
    entry["round"] = round;
    entry["output_limit"] = outputLimit;
    entry["tools_enabled"] = toolsEnabled;
    entry["status"] = "running";
    return entry;
}

Json step(const ModelToolCall& call) {
    Json entry = Json::object();
    entry["name"] = jsonText(call.name);
    entry["arguments"] = call.arguments;
    entry["status"] = "pending";
    return entry;
}

Json pending(const ModelToolCall& call, qint64 step) {
    Json entry = call.toJson();
    entry["step"] = step;
    return entry;
}

Json artifact(const QString& name, const QString& file, const QString& source) {
    Json entry = Json::object();
    entry["name"] = jsonText(name);
    entry["file"] = jsonText(file);
    entry["source"] = jsonText(source);
    return entry;
}

Json goalMessage(const QString& goal) {
    // Delegating keeps the first message and later instructions in one shape.
    return userMessage(goal);
}

Json userMessage(const QString& content) {
    Json entry = Json::object();
    entry["role"] = "user";
    entry["content"] = jsonText(content);
    return entry;
}

} // namespace agentEntries
