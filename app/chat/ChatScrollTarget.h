// The message list's follow-the-latest scrolling as the chat controller drives it.
#pragma once

class ChatScrollTarget {
public:
    virtual ~ChatScrollTarget() = default;
    // To the newest message; without force only while the list follows the latest one.
    virtual void scrollToLatest(bool force) = 0;
    virtual void stopFollowing() = 0;
};
