// Which speech service a setting ("voice_asr_id", "voice_tts_id") chooses.
#pragma once

#include "core/SettingsStore.h"

#include <QString>

#include <QCoroTask>

#include <optional>

// The setting's value when it is stored (even an empty one), else the id of the only speech
// service when exactly one exists, else none.
QCoro::Task<std::optional<QString>> selectedVoiceId(SettingsStore& store, QString key);
