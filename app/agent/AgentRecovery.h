// The one recovery action a stopped agent task offers, chosen from why it stopped, and the
// action its controls show once the agent switch, retry mode and an earlier fix are weighed.
#pragma once

#include "agent/AgentTask.h"

#include <QString>

#include <optional>

enum class AgentRecoveryAction { resume, context, service, model, chat, settings };

struct AgentRecoveryEntry {
    AgentRecoveryAction value;
    const char* labelKey;
};

// Every action in order with its button's label.
inline constexpr AgentRecoveryEntry agentRecoveryTable[] = {
    {AgentRecoveryAction::resume, "i18n.agent_resume"},
    {AgentRecoveryAction::context, "i18n.agent_adjust_context"},
    {AgentRecoveryAction::service, "i18n.check_service_settings"},
    {AgentRecoveryAction::model, "i18n.switch_model"},
    {AgentRecoveryAction::chat, "i18n.agent_return_to_chat"},
    {AgentRecoveryAction::settings, "i18n.agent_enable"},
};

// The button's label key; resume reads as a retry of the response in retry mode.
QString agentRecoveryLabelKey(AgentRecoveryAction action, bool retry);

// The action that fits the task's stop: from contextBlocked, its error code, or the code of its
// last request.
AgentRecoveryAction agentRecoveryAction(const AgentTask& task);

// The action the controls show: settings while the agent is off, resume in retry mode, else the
// action an earlier fix chose or the computed one; then resume without a resume callback becomes
// chat, and model for a task outside a chat becomes service.
AgentRecoveryAction shownRecoveryAction(const AgentTask& task, bool agentEnabled, bool retry,
                                        std::optional<AgentRecoveryAction> chosen, bool hasResume);
