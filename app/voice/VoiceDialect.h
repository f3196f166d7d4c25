// What sets each speech dialect apart: its label, the header that carries the key, the audio its
// speech synthesis answers with and how it transcribes. One row per `VoiceProtocol` value, in
// VoiceProviderConfig.cpp beside the stored names.
#pragma once

#include "voice/VoiceProviderConfig.h"

#include <QLatin1StringView>
#include <QString>

// The audio a dialect's speech synthesis answers with.
enum class VoiceAudioFormat { mp3, wav };

// How a dialect turns a recording into text.
enum class VoiceTranscriptionStyle {
    multipartUpload,
    chatCompletionsAudio,
    flashRecognition,
    multipartUploadWithoutModel,
};

// What sets one dialect apart; one row per value.
struct VoiceDialect {
    VoiceProtocol protocol;
    QLatin1StringView storedName;
    // A localisation key or a fixed text; shown through T.
    QLatin1StringView labelKey;
    // The header that carries the key; with bearer on, its value is "Bearer " and the key.
    QLatin1StringView keyHeader;
    bool bearer;
    VoiceAudioFormat speechAudio;
    VoiceTranscriptionStyle transcription;
    QLatin1StringView officialHost;
    QLatin1StringView officialPath;
};

namespace voiceProtocol {

const VoiceDialect& dialect(VoiceProtocol protocol);

// A localisation key or a fixed text; shown through T.
QString label(VoiceProtocol protocol);
// The name and value of the header that carries apiKey.
QString keyHeaderName(VoiceProtocol protocol);
QString keyHeaderValue(VoiceProtocol protocol, const QString& apiKey);
// "mp3" or "wav": the extension of a speech file and the watch's "audioFormat".
QString speechAudioExtension(VoiceProtocol protocol);

} // namespace voiceProtocol
