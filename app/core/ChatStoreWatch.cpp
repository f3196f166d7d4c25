// Turns that the paired watch hands over: checked, then stored once each and in sequence order.
#include "core/ChatStore.h"

#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"
#include "i18n/I18n.h"

#include <QRegularExpression>

#include <limits>

namespace {

struct WatchTurn {
    QString id;
    QString conversationId;
    qint64 sequence = 0;
    QString transcript;
    QString answer;
    QString model;
    QString providerName;
    std::optional<qint64> providerId;
    std::optional<qint64> createdAt;
    std::optional<QString> providerPresetId;
    bool fromAppleWatch = false;
    bool searchUsed = false;
};

[[noreturn]] void invalidTurn() {
    throw FormatException(T(QStringLiteral("i18n.invalid_watch_conversation_data")));
}

const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

QString text(const Json& object, const char* key, qsizetype minUnits, qsizetype maxUnits) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        invalidTurn();
    }
    const QString result = json::toQString(value->get<std::string>());
    if (result.size() < minUnits || result.size() > maxUnits) {
        invalidTurn();
    }
    return result;
}

QString identity(const Json& object, const char* key) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9-]{36}")));
    const QString value = text(object, key, 36, 36);
    if (!pattern.match(value).hasMatch()) {
        invalidTurn();
    }
    return value;
}

std::optional<qint64> integerOrAbsent(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value == nullptr ? std::nullopt : json::asInt(*value);
}

WatchTurn checkedTurn(const Json& object) {
    if (!object.is_object()) {
        invalidTurn();
    }
    WatchTurn turn;
    turn.id = identity(object, "id");
    turn.conversationId = identity(object, "conversationId");
    const Json* sequence = member(object, "sequence");
    const auto number = sequence == nullptr ? std::nullopt : json::asInt(*sequence);
    // The turn after it must have a number too: the next expected one is stored as sequence + 1.
    if (!number || *number < 0 || *number == std::numeric_limits<qint64>::max()) {
        invalidTurn();
    }
    turn.sequence = *number;
    turn.transcript = text(object, "transcript", 0, 10000);
    if (text::isBlank(turn.transcript)) {
        invalidTurn();
    }
    turn.answer = text(object, "answer", 1, 100000);
    turn.model = text(object, "model", 1, 500);
    turn.providerName = text(object, "providerName", 0, 200);
    turn.providerId = integerOrAbsent(object, "providerId");
    turn.createdAt = integerOrAbsent(object, "createdAt");
    if (const Json* preset = member(object, "providerPresetId"); preset && preset->is_string()) {
        turn.providerPresetId = json::toQString(preset->get<std::string>());
    }
    if (const Json* source = member(object, "source"); source && source->is_string()) {
        turn.fromAppleWatch = source->get<std::string>() == "apple-watch";
    }
    if (const Json* search = member(object, "searchUsed"); search && search->is_boolean()) {
        turn.searchUsed = search->get<bool>();
    }
    return turn;
}

} // namespace

QCoro::Task<> ChatStore::saveWatchTurn(Json object) {
    const WatchTurn turn = checkedTurn(object);
    const qint64 time = turn.createdAt.value_or(clock().nowMs());
    const QString waiting = T(QStringLiteral("i18n.watch_sync_waiting"));
    auto job = [turn, time, waiting](SqliteConnection& connection) {
        const QString turnKey = settingsKeys::watchTurn(turn.id);
        if (settingValue(connection, turnKey)) {
            return; // a repeated delivery
        }
        const QString sequenceKey = settingsKeys::watchSequence(turn.conversationId);
        const QString conversationKey = settingsKeys::watchConversation(turn.conversationId);
        const qint64 expected =
            settingValues::number(settingValue(connection, sequenceKey)).value_or(0);
        std::optional<qint64> chat =
            settingValues::number(settingValue(connection, conversationKey));
        const bool firstTurnException =
            turn.fromAppleWatch && expected == 0 && !chat && turn.sequence >= 1;
        if (turn.sequence != expected && !firstTurnException) {
            throw StateError(waiting);
        }
        std::optional<qint64> service;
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
        putSetting(connection, conversationKey, chatText);
        putSetting(connection, sequenceKey, QString::number(turn.sequence + 1));
        putSetting(connection, turnKey, QStringLiteral("1"));
    };
    co_await transaction(job);
}
