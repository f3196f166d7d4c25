// Turns the watch completed on its own, imported into the phone's chats once each and in order.
#include "watch/WatchChatProcessor.h"

#include "core/ChatStore.h"
#include "watch/WatchHistory.h"

QCoro::Task<> WatchChatProcessor::syncTurn(QString turn) {
    Json object = watchHistory::decodedTurn(turn);
    auto saving = store_.saveWatchTurn(std::move(object));
    co_await std::move(saving);
}
