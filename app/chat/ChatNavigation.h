// The pages the chat opens and what it does with their answers: the settings hub, the message
// settings, the model settings, the project list and the model switch; the memory switch of the
// chat shown, moving it between projects and changing its model. Every answer comes back while
// the chat stays live, so each step checks afterwards that the screen and the chat are the same
// and that no reply or send started meanwhile.
#pragma once

#include "agent/AgentChatRequest.h"
#include "chat/ProjectSelection.h"
#include "core/ProviderConfig.h"

#include <QCoroTask>
#include <QStringList>

#include <optional>

class ChatHomeState;

class ChatNavigation final {
public:
    explicit ChatNavigation(ChatHomeState& state);

    // Saves the draft, then opens the settings hub with the detail area back at the chat.
    QCoro::Task<> openSettings();
    // Shows the chat of an agent task with its user message, and the model switch when asked.
    QCoro::Task<> openAgentChat(AgentChatRequest request);
    QCoro::Task<> openMessageSettings();
    QCoro::Task<> openModelSettings();
    QCoro::Task<> toggleChatMemory();
    // The project list as the chat list's filter (pickOnly false) or as a picker; the choice.
    QCoro::Task<std::optional<ProjectSelection>> chooseProjects(bool pickOnly);
    // Lets the user pick a project and moves the chat or its draft there.
    QCoro::Task<> assignCurrentProject();
    QCoro::Task<> changeModel();
    // The service's model list, cached when not empty; fails when the service has no key.
    QCoro::Task<QStringList> loadModels(ProviderConfig provider);

private:
    // Moves the draft to the destination with the service and model a stored chat carries along.
    QCoro::Task<bool> leaveChatForProject(std::optional<qint64> destination);

    ChatHomeState& state_;
};
