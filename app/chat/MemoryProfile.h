// The text rules of the cross-chat memory: which finished turns of a chat are merged next, how
// they are written for the model, the user text of a merge request and the clean-up of the
// model's answer. Pure functions; the coordinator and the model client share them.
#pragma once

#include "core/ChatMessage.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

// The system prompt of every merge request (the budget counts it too).
extern const QString memoryMergeInstruction;

// One chunk of dialogue to merge.
struct MemoryMergeRequest {
    QString dialogue;       // the formatted turns; empty when only turns without text lay ahead
    qint64 lastMessageId{}; // the chat's memory cursor once this chunk is merged

    friend bool operator==(const MemoryMergeRequest&, const MemoryMergeRequest&) = default;
};

namespace memoryLimits {
inline constexpr qsizetype chunkCodePoints = 6000;  // dialogue of one request
inline constexpr qsizetype messageCodePoints = 700; // text of one message in it
inline constexpr qsizetype answerCodePoints = 1000; // what is read of the model's answer
inline constexpr qint64 minimumBudget = 200;        // tokens of dialogue, however small the window
} // namespace memoryLimits

// The next chunk after `cursor`: the complete turns (a user message and a non-blank answer)
// that fit 6000 code points and `budget` tokens; a single larger turn alone, clipped. A chunk
// with an empty dialogue moves the cursor past turns without text. None: nothing to do.
std::optional<MemoryMergeRequest>
buildMemoryMerge(qint64 cursor, std::span<const ChatMessage> messages, qint64 budget);

// The user text of a merge request: the existing profile ("（空）" when blank) and the dialogue.
QString memoryMergeUserContent(const QString& profile, const QString& dialogue);

// The model's answer as a profile: trimmed, without a leading "资料：" label, at most 800 code
// points; none for an empty answer or one that says the profile is empty.
std::optional<QString> normalizeMemoryProfile(const QString& answer);

namespace memoryProfile {
// The empty text for n < 1; the text when it has at most n code points; else its first n.
QString clipRunes(const QString& text, qsizetype n);
// The longest prefix of whole code points whose token estimate is within `budget`, trimmed;
// the empty text for the empty text or a budget below 1.
QString clipToTokenBudget(const QString& text, qint64 budget);
} // namespace memoryProfile
