// The texts the watch sends that the phone reads without a database: the conversation the watch
// keeps itself, and the JSON text of a turn it completed on its own.
#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>

struct WatchHistoryMessage {
    QString role; // "user" or "assistant"
    QString content;

    friend bool operator==(const WatchHistoryMessage&, const WatchHistoryMessage&) = default;
};

namespace watchHistory {

inline constexpr qsizetype maxItems = 25;
inline constexpr qsizetype maxContentUnits = 100'000;
inline constexpr qsizetype maxModelUnits = 500;

// The conversation when the text is a JSON list of 1 to 25 objects, each with "role" "user" or
// "assistant" and a text "content" of at most 100,000 units, the last one the user's, and the
// model has 1 to 500 units; anything else throws a WatchChatException with the text of
// "i18n.invalid_watch_conversation_context".
QList<WatchHistoryMessage> checked(const QString& history, const QString& model);

// The JSON object of a turn's text. Text that is no JSON throws a FormatException; any other
// value a WatchChatException with the text of "i18n.invalid_watch_conversation_format".
Json decodedTurn(const QString& turn);

} // namespace watchHistory
