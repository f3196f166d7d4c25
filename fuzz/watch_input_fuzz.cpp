// What the watch sends the phone comes from outside: the conversation it keeps for a remote
// reply and the turns it completed on its own. Each reader answers its value or fails with the
// one text of its kind (or the JSON decoder's format failure), never anything else.
#include "core/Errors.h"
#include "core/Json.h"
#include "core/WatchTurnCheck.h"
#include "support/FuzzCheck.h"
#include "watch/WatchChatException.h"
#include "watch/WatchHistory.h"

#include <cstddef>
#include <cstdint>

namespace {

void readHistory(const QString& text, const QString& model) {
    try {
        const QList<WatchHistoryMessage> messages = watchHistory::checked(text, model);
        check(!messages.isEmpty() && messages.size() <= watchHistory::maxItems);
        check(messages.last().role == QLatin1String("user"));
        for (const WatchHistoryMessage& message : messages) {
            check(message.content.size() <= watchHistory::maxContentUnits);
        }
    } catch (const WatchChatException& e) {
        check(e.message() == QLatin1String("i18n.invalid_watch_conversation_context"));
    }
}

void readTurn(const QString& text) {
    try {
        const Json object = watchHistory::decodedTurn(text);
        const WatchTurn turn = checkedWatchTurn(object);
        check(turn.id.size() == 36 && turn.conversationId.size() == 36 && turn.sequence >= 0);
        check(!turn.answer.isEmpty() && turn.answer.size() <= 100'000);
    } catch (const WatchChatException& e) {
        check(e.message() == QLatin1String("i18n.invalid_watch_conversation_format"));
    } catch (const FormatException& e) {
        // The turn check's own text, or the decoder's for text that is no JSON.
        check(e.message() == QLatin1String("i18n.invalid_watch_conversation_data") ||
              !json::parse(text.toUtf8()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(input);
    // A first line, when there is one, is the model name and the rest the history.
    const qsizetype newline = text.indexOf(u'\n');
    if (newline < 0) {
        readHistory(text, QStringLiteral("m"));
    } else {
        readHistory(text.mid(newline + 1), text.first(newline));
    }
    readTurn(text);
    return 0;
}
