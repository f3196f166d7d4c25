// The chat's last choice of service and model, and the paired watch's own choice.
#include "core/ChatStore.h"

#include "core/SettingsKeys.h"
#include "core/Text.h"

QCoro::Task<std::optional<ChatSelection>> ChatStore::lastChatSelection() {
    const QString key = settingsKeys::lastChatSelection;
    const std::optional<QString> stored = co_await setting(key);
    co_return ChatSelection::tryParse(stored);
}

QCoro::Task<> ChatStore::saveLastChatSelection(ChatSelection selection) {
    const QString stored = selection.toJson();
    // Every change of model in the chat also becomes the watch's choice.
    auto job = [stored](SqliteConnection& connection) {
        putSetting(connection, settingsKeys::lastChatSelection, stored);
        putSetting(connection, settingsKeys::watchChatSelection, stored);
    };
    co_await transaction(job);
}

QCoro::Task<> ChatStore::saveWatchChatSelection(ChatSelection selection) {
    const QString stored = selection.toJson();
    // The watch then starts a new chat with the new model.
    auto job = [stored](SqliteConnection& connection) {
        putSetting(connection, settingsKeys::watchChatSelection, stored);
        putSetting(connection, settingsKeys::watchTopicId, QString());
    };
    co_await transaction(job);
}

QCoro::Task<std::optional<ChatSelection>> loadWatchChatSelection(ChatStore& store) {
    const QString watchKey = settingsKeys::watchChatSelection;
    const QString lastKey = settingsKeys::lastChatSelection;
    const QString oldIdKey = settingsKeys::watchProviderId;
    const QString oldModelKey = settingsKeys::watchModelId;
    const std::optional<QString> watch = co_await store.setting(watchKey);
    if (auto selection = ChatSelection::tryParse(watch)) {
        co_return selection;
    }
    const std::optional<QString> last = co_await store.setting(lastKey);
    if (auto selection = ChatSelection::tryParse(last)) {
        co_return selection;
    }
    // The older form: both keys are read before either is tested.
    const std::optional<QString> oldId = co_await store.setting(oldIdKey);
    const std::optional<QString> oldModel = co_await store.setting(oldModelKey);
    bool parsed = false;
    const qint64 providerId = text::trimmed(oldId.value_or(QString())).toLongLong(&parsed, 10);
    if (!parsed || !oldModel || text::isBlank(*oldModel)) {
        co_return std::nullopt;
    }
    co_return ChatSelection{providerId, *oldModel};
}
