// The texts of a message's info row and of the live reply's status line, worked out without a
// window so that what the row shows is decided (and tested) apart from how it is drawn.
#pragma once

#include "chat/ChatReadAloud.h"
#include "core/ChatInfoField.h"
#include "core/ChatMessage.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// A running time: "999ms" below a second, else "1s 005ms".
QString formatLoadingDuration(qint64 ms);

// A stored duration: "850ms" up to 999 ms, else seconds with one decimal rounded half up on
// whole milliseconds ("1.3s" for 1250); "—" when absent.
QString formatInfoTime(std::optional<qint64> ms);

struct MessageInfoItem {
    enum class Kind { provider, model, text, copy, speech };
    Kind kind;
    // For text items: the label's key, shown before the value, or after it when valueFirst.
    // Empty for an item whose value is the whole text.
    QString labelKey;
    QString value;
    bool valueFirst = false;

    friend bool operator==(const MessageInfoItem&, const MessageInfoItem&) = default;
};

// The items of the info row under a stored message, in the order shown; empty when the row
// takes no space. canSpeak: a read-aloud operation is offered for this message.
QList<MessageInfoItem> messageInfoItems(const ChatMessage& message, bool canSpeak,
                                        const std::function<bool(ChatInfoField)>& show);

// A text item as shown, its label looked up.
QString messageInfoText(const MessageInfoItem& item);

// Read-aloud of one stored row, from the chat's state and the message being read.
struct RowSpeech {
    SpeechPlaybackState state = SpeechPlaybackState::idle;
    bool enabled = true;

    // The button takes presses: enabled and not waiting for the speech to be generated.
    bool pressable() const { return enabled && state != SpeechPlaybackState::loading; }
    friend bool operator==(const RowSpeech&, const RowSpeech&) = default;
};
RowSpeech rowSpeech(SpeechPlaybackState chatState, std::optional<qint64> speakingMessageId,
                    qint64 messageId);
