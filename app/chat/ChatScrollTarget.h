// The message list's follow-the-latest scrolling as the chat controller drives it.
#pragma once

#include <QtGlobal>

class ChatScrollTarget {
public:
    virtual ~ChatScrollTarget() = default;
    // To the newest message; without force only while the list follows the latest one.
    virtual void scrollToLatest(bool force) = 0;
    virtual void stopFollowing() = 0;
    // Brings the message's row into view, its top at 0.2 of the viewport's height, over 250 ms
    // with an ease-out curve; another reveal or a switch of chats ends it early.
    virtual void revealMessage(qint64 messageId) = 0;
};
