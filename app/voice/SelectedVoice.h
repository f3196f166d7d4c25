// Which speech service a setting ("voice_asr_id", "voice_tts_id") chooses, and whether a
// dictated text is sent at once.
#pragma once

#include "core/SettingsStore.h"
#include "voice/VoiceProviderConfig.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

// The selection value of the operating system's own voice, in place of a service's id.
inline constexpr QLatin1StringView systemVoiceId("apple-system");

// A stored value wins as it is (also "" and an id that names no service); else the id of the only
// service; else, with allowSystem and no services, systemVoiceId; else none.
std::optional<QString> resolveVoiceSelection(const std::optional<QString>& stored,
                                             const QList<VoiceProviderConfig>& services,
                                             bool allowSystem);

// The setting and the readable stored services, resolved without the system voice.
QCoro::Task<std::optional<QString>> selectedVoiceId(SettingsStore& store, QString key);

// Whether the operating system's own voice is the selection for the setting. Only Apple platforms
// have one; elsewhere the answer is false and nothing is read.
QCoro::Task<bool> usesSystemVoice(SettingsStore& store, QString key);

struct VoiceSendPreference final {
    // The stored text of `voice_auto_send`: only "0" turns sending a dictation at once off.
    static bool autoSend(const std::optional<QString>& stored);
};
