// The failures a speech client reports: its own refusals and a service's error status.
#pragma once

#include "voice/VoiceException.h"

#include <QString>

#include <optional>

namespace voiceErrors {

inline const QString speechOperation = QStringLiteral("i18n.voice_operation_speech");
inline const QString transcriptionOperation = QStringLiteral("i18n.voice_operation_transcription");

// The looked-up text of key.
VoiceException failure(const char* key);
// The text key that names what a status means.
QString statusKey(int status);
// The failure of a status other than 2xx, with the service's code when one may be shown.
VoiceException httpFailed(const QString& operation, int status, const std::optional<QString>& code);

} // namespace voiceErrors
