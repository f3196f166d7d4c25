// What choosing a speech dialect fills in (a complete working service of that vendor), and
// which model services may lend a speech service of a dialect their key.
#pragma once

#include "core/ProviderConfig.h"
#include "voice/VoiceProviderConfig.h"

#include <QString>

#include <vector>

class StorefrontPolicy;

struct VoiceServicePreset {
    VoiceProtocol protocol;
    // A localisation key or a fixed text; shown through T.
    QString nameKey;
    QString baseUrl;
    QString asrModel;
    QString ttsModel;
    QString voice;
};

namespace voiceServicePresets {

const VoiceServicePreset& of(VoiceProtocol protocol);

// Whether the host of baseUrl is the dialect's official one.
bool onOfficialHost(VoiceProtocol protocol, const QString& baseUrl);

// The model services, in their order, whose key a speech service of the dialect may reuse, those
// that the regional rule blocks left out: for DeepSeek those that may lend a key to DeepSeek's
// own speech service; for the others those that speak the OpenAI protocol, on MiMo's official
// host for MiMo.
std::vector<ProviderConfig> keyCandidates(VoiceProtocol protocol,
                                          const std::vector<ProviderConfig>& providers,
                                          const StorefrontPolicy& policy);

} // namespace voiceServicePresets
