/*
 * Maps the reason a task stopped to one action. agentRecoveryAction derives it from a blocked
 * context or a stop code, and shownRecoveryAction then lets the agent switch, retry mode and an
 * earlier choice override it and replaces actions that cannot be carried out. Nothing is stored,
 * so the same task and flags give the same action.
 */
#include "agent/AgentRecovery.h"

#include "core/Json.h"

#include <string_view>

namespace {

// The stop code: the task's own, else its last request's when the task holds an error.
std::optional<std::string> recoveryStopCode(const AgentTask& task) {
    if (task.errorCode) {
        return json::toStd(*task.errorCode);
    }
    // Without an error on the task, a code left in its last request is ignored, and the missing
    // code leads to resume.
    if (!task.error || !task.requests.is_array() || task.requests.empty()) {
        return std::nullopt;
    }
    const Json& last = task.requests.back();
    if (!last.is_object()) {
        return std::nullopt;
    }
    const auto code = last.find("code");
    if (code == last.end() || !code->is_string()) {
        return std::nullopt;
    }
    return code->get<std::string>();
}

// Whether the last request failed in a way a later attempt may not (rate limit, server error).
bool recoveryTransientStatus(const AgentTask& task) {
    if (!task.requests.is_array() || task.requests.empty() || !task.requests.back().is_object()) {
        return false;
    }
    const Json& last = task.requests.back();
    const auto status = last.find("http_status");
    if (status == last.end()) {
        return false;
    }
    const std::optional<qint64> value = json::asInt(*status);
    // 429 and 500 upwards count: 503 is transient, 404 is not. A status that is no integer counts
    // as not transient.
    return value && (*value == 429 || *value > 499);
}

bool recoveryCodeIn(std::string_view code, std::initializer_list<std::string_view> codes) {
    for (const std::string_view candidate : codes) {
        if (code == candidate) {
            return true;
        }
    }
    return false;
}

} // namespace

QString agentRecoveryLabelKey(AgentRecoveryAction action, bool retry) {
    // Retry mode rewords only resume; other actions keep their table label.
    if (action == AgentRecoveryAction::resume && retry) {
        return QStringLiteral("i18n.retry_response");
    }
    for (const AgentRecoveryEntry& entry : agentRecoveryTable) {
        if (entry.value == action) {
            return QString::fromLatin1(entry.labelKey);
        }
    }
    // An action missing from the table would get the first entry's label, so resume has to stay
    // first.
    return QString::fromLatin1(agentRecoveryTable[0].labelKey);
}

AgentRecoveryAction agentRecoveryAction(const AgentTask& task) {
    // Comes before any code is read, so a blocked context wins over whatever error is stored too.
    if (task.contextBlocked) {
        return AgentRecoveryAction::context;
    }
    const std::optional<std::string> code = recoveryStopCode(task);
    if (!code) {
        return AgentRecoveryAction::resume;
    }
    // Has to stand before the service list, which also holds "other": with status 503 that code
    // resumes, with 400 it leads to the service settings.
    if (*code == "other" && recoveryTransientStatus(task)) {
        return AgentRecoveryAction::resume;
    }
    if (*code == "context") {
        return AgentRecoveryAction::context;
    }
    // Codes are matched whole, and some are translation keys stored as the code, so renaming such
    // a key changes the action.
    if (recoveryCodeIn(*code, {"auth", "other", "invalid_response", "unknown",
                               "i18n.this_service_has_no_api"})) {
        return AgentRecoveryAction::service;
    }
    if (recoveryCodeIn(*code, {"model", "tools_disabled", "i18n.agent_provider_changed"})) {
        return AgentRecoveryAction::model;
    }
    if (*code == "i18n.agent_chat_changed") {
        return AgentRecoveryAction::chat;
    }
    if (*code == "i18n.agent_disabled") {
        return AgentRecoveryAction::settings;
    }
    // Codes not listed above can simply be resumed.
    return AgentRecoveryAction::resume;
}

AgentRecoveryAction shownRecoveryAction(const AgentTask& task, bool agentEnabled, bool retry,
                                        std::optional<AgentRecoveryAction> chosen, bool hasResume) {
    if (!agentEnabled) {
        return AgentRecoveryAction::settings;
    }
    // Retry mode ignores an earlier choice; without it, the choice wins over the computed action.
    AgentRecoveryAction action =
        retry ? AgentRecoveryAction::resume : chosen.value_or(agentRecoveryAction(task));
    // Checked after the choice is made, so chosen actions are replaced as well.
    if (action == AgentRecoveryAction::resume && !hasResume) {
        action = AgentRecoveryAction::chat;
    }
    // Chat, set just above, is not model, so at most one of the two replacements applies.
    if (action == AgentRecoveryAction::model && !task.topicId) {
        action = AgentRecoveryAction::service;
    }
    return action;
}
