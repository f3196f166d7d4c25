// The recovery buttons an error card offers for each action, in the order they show.
#pragma once

#include "chat/ChatErrorAction.h"

#include <QString>

#include <vector>

// Which of the card's operations a button runs.
enum class ChatErrorTarget {
    configure,
    searchSettings,
    retry,
    adjustContext,
    newChat,
    switchModel,
    saveReply
};

struct ChatErrorButton {
    QString labelKey;
    ChatErrorTarget target;

    friend bool operator==(const ChatErrorButton&, const ChatErrorButton&) = default;
};

// canRetry: the chat's last message is the user's, so a reply can be asked for again.
std::vector<ChatErrorButton> chatErrorButtons(ChatErrorAction action, bool canRetry);
