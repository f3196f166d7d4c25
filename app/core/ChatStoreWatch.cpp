// Turns that the paired watch hands over: checked, then stored once each and in sequence order.
#include "core/ChatStore.h"

#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "core/WatchTurnCheck.h"
#include "i18n/I18n.h"

// The turn is checked before the job starts. Messages, counters and the marker for the turn are
// then written in one transaction, so a failed delivery leaves no trace and can be sent again.
QCoro::Task<> ChatStore::saveWatchTurn(Json object) {
    const WatchTurn turn = checkedWatchTurn(object);
    const qint64 time = turn.createdAt.value_or(clock().nowMs());
    const QString waiting = T(QStringLiteral("i18n.watch_sync_waiting"));
    auto job = [turn, time, waiting](SqliteConnection& connection) {
        const QString turnKey = settingsKeys::watchTurn(turn.id);
        if (settingValue(connection, turnKey)) {
            return; // a repeated delivery
        }
        const QString sequenceKey = settingsKeys::watchSequence(turn.conversationId);
        const QString conversationKey = settingsKeys::watchConversation(turn.conversationId);
        // A conversation without a counter expects 0; storing turn 0 makes it expect 1.
        const qint64 expected =
            settingValues::number(settingValue(connection, sequenceKey)).value_or(0);
        std::optional<qint64> chat =
            settingValues::number(settingValue(connection, conversationKey));
        // A conversation still unknown here may start above 0 if the turn comes from an Apple
        // Watch: first turn 3 is accepted, and 4 is expected next.
        const bool firstTurnException =
            turn.fromAppleWatch && expected == 0 && !chat && turn.sequence >= 1;
        // A turn out of order, such as 5 while 3 is expected, is refused and the counter stays.
        if (turn.sequence != expected && !firstTurnException) {
            throw StateError(waiting);
        }
        std::optional<qint64> service;
        // topics.provider_id is a foreign key, so the id of a deleted service would make the
        // insert fail. It is stored as NULL, while the messages still carry the name the turn
        // brought.
        if (turn.providerId) {
            auto found = connection.prepare("SELECT 1 FROM providers WHERE id = ?");
            found.bind(1, *turn.providerId);
            if (found.step()) {
                service = turn.providerId;
            }
        }
        if (chat) {
            auto found = connection.prepare("SELECT 1 FROM topics WHERE id = ?");
            found.bind(1, *chat);
            if (!found.step()) {
                chat.reset(); // deleted on the phone: this turn starts a new chat
            }
        }
        if (!chat) {
            connection.execute("INSERT INTO topics (title, provider_id, model, updated_at) "
                               "VALUES (?, ?, ?, ?)",
                               initialTopicTitle(turn.transcript), service, turn.model, time);
        }
        // The row id must be taken before the messages are inserted, since each insert replaces
        // it.
        const qint64 chatId = chat ? *chat : connection.lastInsertRowId();
        constexpr std::string_view insertMessage =
            "INSERT INTO messages (topic_id, role, content, created_at, provider_id, "
            "provider_name, provider_preset_id, model_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
        connection.execute(insertMessage, chatId, QStringLiteral("user"), turn.transcript, time,
                           service, turn.providerName, turn.providerPresetId, turn.model);
        connection.execute(insertMessage, chatId, QStringLiteral("assistant"), turn.answer, time,
                           service, turn.providerName, turn.providerPresetId, turn.model);
        connection.execute("UPDATE topics SET updated_at = ? WHERE id = ?", time, chatId);
        const QString chatText = QString::number(chatId);
        if (turn.searchUsed) {
            putSetting(connection, settingsKeys::watchSearchTopic(chatId), chatText);
        }
        // If the old chat was gone, this points the conversation to its new one.
        putSetting(connection, conversationKey, chatText);
        putSetting(connection, sequenceKey, QString::number(turn.sequence + 1));
        putSetting(connection, turnKey, QStringLiteral("1"));
    };
    co_await transaction(job);
}
