// Recording stand-ins for what the chat controller drives in its page: the message list's
// scrolling and read-aloud.
#pragma once

#include "chat/ChatReadAloud.h"
#include "chat/ChatScrollTarget.h"

#include <QString>

#include <vector>

class RecordingScroll final : public ChatScrollTarget {
public:
    void scrollToLatest(bool force) override { scrolls.push_back(force); }
    void stopFollowing() override { ++stops; }
    void revealMessage(qint64 messageId) override { reveals.push_back(messageId); }

    std::vector<bool> scrolls; // the force flag of each call
    int stops = 0;
    std::vector<qint64> reveals;
};

class RecordingReadAloud final : public ChatReadAloud {
public:
    struct Played {
        QString text;
        qint64 messageId = 0;
    };
    void playSpeech(const QString& text, qint64 messageId) override {
        played.push_back({text, messageId});
    }
    std::vector<Played> played;
};
