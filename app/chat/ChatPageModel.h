// What the chat page shows, derived from the controller's fields alone, so that each rule is
// tested without a window.
#pragma once

#include "chat/ChatHomeState.h"

#include <QString>

#include <optional>

struct ChatPageTitle {
    // The text as shown (already looked up).
    QString text;
    // The service's badge: its name and the id of its preset; none without a service.
    std::optional<QString> providerName;
    std::optional<QString> presetId;
};

// "service · model" while a chat is shown or a draft has both a service and a model ("service
// deleted" in the name's place when the service is gone), else the product's name.
ChatPageTitle chatPageTitle(const ChatHomeFields& fields);
// The message list rather than the welcome panel.
bool chatShowsList(const ChatHomeFields& fields);
// The error card may offer a retry: the last message is the user's.
bool chatCanRetry(const ChatHomeFields& fields);
// The reply the store refused, when it belongs to the chat shown: the list shows it after the
// stored messages.
const ChatMessage* chatUnsavedReplyShown(const ChatHomeFields& fields);
struct ChatErrorCardContent {
    HostText text;
    ChatErrorAction action;
};
// The card's failure, else for a refused reply of the chat shown the card that stores it.
std::optional<ChatErrorCardContent> chatErrorCard(const ChatHomeFields& fields);
// The project bar's name, or none when the page has no project.
std::optional<QString> chatProjectBarName(const ChatHomeFields& fields);
bool chatProjectBarEnabled(const ChatHomeFields& fields);
// A reply runs for the chat shown.
bool chatReplyRunsHere(const ChatHomeFields& fields);
// A signature of the chat list that changes whenever a chat's id, title, project, pin or update
// time does, or the order.
int chatListRevision(const std::vector<ChatTopic>& topics);
