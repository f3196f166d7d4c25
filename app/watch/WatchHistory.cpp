/*
 * Turns JSON text from the watch into checked values before the phone acts on it. Both functions
 * parse the UTF-8 form of the text, then test its shape, and throw at the first rule that does not
 * hold, so a caller never gets a partly read conversation.
 */
#include "watch/WatchHistory.h"

#include "core/Errors.h"
#include "i18n/I18n.h"
#include "watch/WatchChatException.h"

#include <optional>

namespace {

[[noreturn]] void invalidWatchHistory() {
    throw WatchChatException(T(QStringLiteral("i18n.invalid_watch_conversation_context")));
}

} // namespace

namespace watchHistory {

QList<WatchHistoryMessage> checked(const QString& history, const QString& model) {
    if (model.isEmpty() || model.size() > maxModelUnits) {
        invalidWatchHistory();
    }
    const std::optional<Json> document = json::parse(history.toUtf8());
    // Refusing the empty list here is also what lets messages.last() below read an element without
    // a test of its own.
    if (!document || !document->is_array() || document->empty() ||
        document->size() > std::size_t(maxItems)) {
        invalidWatchHistory();
    }
    QList<WatchHistoryMessage> messages;
    messages.reserve(qsizetype(document->size()));
    for (const Json& item : *document) {
        if (!item.is_object()) {
            invalidWatchHistory();
        }
        const auto role = item.find("role");
        const auto content = item.find("content");
        if (role == item.end() || !role->is_string() || content == item.end() ||
            !content->is_string()) {
            invalidWatchHistory();
        }
        const std::string& roleName = role->get_ref<const std::string&>();
        if (roleName != "user" && roleName != "assistant") {
            invalidWatchHistory();
        }
        QString text = json::toQString(content->get<std::string>());
        // QString counts UTF-16 units, so an emoji outside the basic plane takes two. A text of
        // exactly 100,000 units passes, one of 100,001 is refused.
        if (text.size() > maxContentUnits) {
            invalidWatchHistory();
        }
        messages.append({QString::fromStdString(roleName), std::move(text)});
    }
    if (messages.last().role != QLatin1String("user")) {
        invalidWatchHistory();
    }
    return messages;
}

Json decodedTurn(const QString& turn) {
    std::optional<Json> document = json::parse(turn.toUtf8());
    if (!document) {
        throw FormatException(QStringLiteral("The watch turn is not a JSON document."));
    }
    // A list or a bare number parses well and is refused only here, with the other exception type.
    if (!document->is_object()) {
        throw WatchChatException(T(QStringLiteral("i18n.invalid_watch_conversation_format")));
    }
    return std::move(*document);
}

} // namespace watchHistory
