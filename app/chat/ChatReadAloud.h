// Reading a stored reply aloud, as the chat's turn starts it.
#pragma once

#include <QString>
#include <QtGlobal>

enum class SpeechPlaybackState { idle, loading, playing };

class ChatReadAloud {
public:
    virtual ~ChatReadAloud() = default;
    // Starts reading the message's text; not awaited, never fails.
    virtual void playSpeech(const QString& text, qint64 messageId) = 0;
};
