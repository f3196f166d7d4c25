// A finished reply that the store refused (a full disk, above all): kept on screen in its chat,
// as it would show once stored, until storing it again succeeds.
#pragma once

#include "core/ChatMessage.h"
#include "core/ProviderConfig.h"

#include <QtGlobal>

struct UnsavedReply {
    qint64 topicId = 0;
    // The reply as addMessage would store it; its id is 0 until it is stored.
    ChatMessage message;
    ProviderConfig provider;

    friend bool operator==(const UnsavedReply&, const UnsavedReply&) = default;
};
