/*
 * Turns a stored setting and the list of configured speech services into one voice selection. Both
 * coroutines go through readSelection and differ in the flag that lets the system voice stand in
 * when no service exists. The rule itself is a plain function over values already read, so it
 * needs no store.
 */
#include "voice/SelectedVoice.h"

#include "core/Platform.h"
#include "core/ServiceLinks.h"
#include "core/SettingsKeys.h"

namespace {

QCoro::Task<std::optional<QString>> readSelection(SettingsStore& store, QString key,
                                                  bool allowSystem) {
    std::optional<QString> stored = co_await store.setting(key);
    // With a stored value the service list cannot change the outcome, so the second read is saved.
    if (stored) {
        co_return stored;
    }
    const QList<VoiceProviderConfig> services =
        VoiceProviderList::decode(co_await store.setting(settingsKeys::voiceProviders)).readable();
    co_return resolveVoiceSelection(stored, services, allowSystem);
}

} // namespace

std::optional<QString> resolveVoiceSelection(const std::optional<QString>& stored,
                                             const QList<VoiceProviderConfig>& services,
                                             bool allowSystem) {
    if (stored) {
        return stored;
    }
    // With two or more services and nothing stored, no service is picked, not even the first.
    if (services.size() == 1) {
        return services.front().id;
    }
    if (allowSystem && services.isEmpty()) {
        return QString(systemVoiceId);
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> selectedVoiceId(SettingsStore& store, QString key) {
    co_return co_await readSelection(store, std::move(key), false);
}

QCoro::Task<bool> usesSystemVoice(SettingsStore& store, QString key) {
    const PlatformKind kind = platform::current();
    if (kind != PlatformKind::macOS && kind != PlatformKind::iOS) {
        co_return false;
    }
    const std::optional<QString> selection = co_await readSelection(store, std::move(key), true);
    // An empty optional compares unequal to any value, so no selection gives false.
    co_return selection == systemVoiceId;
}

bool VoiceSendPreference::autoSend(const std::optional<QString>& stored) {
    // A missing setting also differs from "0", so sending at once is the default.
    return stored != QLatin1StringView("0");
}
