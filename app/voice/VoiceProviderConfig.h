// One configured speech service (transcription and speech synthesis), stored as an element of
// the `voice_providers` setting. Its key is the secure entry "voice_<id>", or, when linked, the
// key of a model service.
#pragma once

#include "core/Json.h"

#include <QString>

#include <array>
#include <optional>

enum class VoiceProtocol { openAi, mimo, doubao, deepseek };

namespace voiceProtocol {

inline constexpr std::array<VoiceProtocol, 4> all{VoiceProtocol::openAi, VoiceProtocol::mimo,
                                                  VoiceProtocol::doubao, VoiceProtocol::deepseek};

// The stored value name ("openAi", "mimo", "doubao", "deepseek").
QString name(VoiceProtocol protocol);
std::optional<VoiceProtocol> fromName(const QString& name);
// The dialect's own service: OpenAI's and MiMo's API with the path "/v1", the Doubao speech
// service without a path, DeepSeek's API with "/v1".
QString officialBaseUrl(VoiceProtocol protocol);

} // namespace voiceProtocol

struct VoiceProviderConfig {
    QString id;
    QString name;
    VoiceProtocol protocol = VoiceProtocol::openAi;
    QString baseUrl;
    QString asrModel;
    QString ttsModel;
    QString voice;
    std::optional<qint64> textProviderId;

    // All eight keys in order; textProviderId null when unset.
    Json toJson() const;
    // Requires the seven texts (protocol a value name) and reads textProviderId as an optional
    // integer; anything else throws (TypeError, or FormatException for an unknown dialect).
    static VoiceProviderConfig fromJson(const Json& object);

    friend bool operator==(const VoiceProviderConfig&, const VoiceProviderConfig&) = default;
};
