#include "voice/SelectedVoice.h"

#include "core/ServiceLinks.h"
#include "core/SettingsKeys.h"

QCoro::Task<std::optional<QString>> selectedVoiceId(SettingsStore& store, QString key) {
    if (std::optional<QString> stored = co_await store.setting(key)) {
        co_return stored;
    }
    const QList<VoiceProviderConfig> services =
        VoiceProviderList::decode(co_await store.setting(settingsKeys::voiceProviders)).readable();
    if (services.size() == 1) {
        co_return services.front().id;
    }
    co_return std::nullopt;
}
