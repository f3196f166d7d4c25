// The items of a message's info row, in display order.
#pragma once

#include <QString>

#include <array>

enum class ChatInfoField { modelId, firstFrame, totalTime, tokens, characters, copy, speech };

namespace chatInfoField {

inline constexpr std::array<ChatInfoField, 7> all = {
    ChatInfoField::modelId, ChatInfoField::firstFrame, ChatInfoField::totalTime,
    ChatInfoField::tokens,  ChatInfoField::characters, ChatInfoField::copy,
    ChatInfoField::speech};

// The enumerator's name ("modelId"), which the settings keys of the info row carry.
QString name(ChatInfoField field);

// The text key of the item's label in the message settings.
QString labelKey(ChatInfoField field);

} // namespace chatInfoField
