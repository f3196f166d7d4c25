/*
 * Holds the fixed starting values of a speech service for each dialect, and picks the model
 * services whose key such a service may borrow. A lookup goes through one table; the key filter
 * copies the fitting services out of the caller's list, asking the regional policy first and the
 * dialect's own test second. Nothing is changed after the table is built, so calls need no order.
 */
#include "voice/VoiceServicePresets.h"

#include "core/ChatStore.h"
#include "core/StorefrontPolicy.h"
#include "voice/VoiceDialect.h"

#include <QUrl>

#include <array>

namespace {

const std::array<VoiceServicePreset, 4>& voicePresetTable() {
    using voiceProtocol::officialBaseUrl;
    // Built on the first call and kept until the program ends, so the references that of() hands
    // out stay valid.
    static const std::array<VoiceServicePreset, 4> presets{{
        {VoiceProtocol::openAi, QStringLiteral("i18n.voice_default_name_openai"),
         officialBaseUrl(VoiceProtocol::openAi), QStringLiteral("gpt-transcribe"),
         QStringLiteral("gpt-4o-mini-tts"), QStringLiteral("coral")},
        {VoiceProtocol::mimo, QStringLiteral("i18n.xiaomi_mimo"),
         officialBaseUrl(VoiceProtocol::mimo), QStringLiteral("mimo-v2.5-asr"),
         QStringLiteral("mimo-v2.5-tts"), QStringLiteral("mimo_default")},
        {VoiceProtocol::doubao, QStringLiteral("i18n.doubao_speech"),
         officialBaseUrl(VoiceProtocol::doubao), QStringLiteral("volc.bigasr.auc_turbo"),
         QStringLiteral("seed-tts-2.0"), QStringLiteral("zh_female_vv_uranus_bigtts")},
        {VoiceProtocol::deepseek, QStringLiteral("DeepSeek"),
         officialBaseUrl(VoiceProtocol::deepseek), QStringLiteral("asr"), QStringLiteral("tts"),
         QStringLiteral("stella")},
    }};
    return presets;
}

} // namespace

namespace voiceServicePresets {

const VoiceServicePreset& of(VoiceProtocol protocol) {
    for (const VoiceServicePreset& preset : voicePresetTable()) {
        if (preset.protocol == protocol) {
            return preset;
        }
    }
    // Row 1 is MiMo's, the fallback for a protocol without a row; reordering the table would
    // change it.
    return voicePresetTable()[1];
}

bool onOfficialHost(VoiceProtocol protocol, const QString& baseUrl) {
    // QUrl finds no host in text without a scheme, such as "example.com/v1", so that gives false.
    const QString host = QUrl(baseUrl).host();
    return !host.isEmpty() &&
           host.compare(voiceProtocol::dialect(protocol).officialHost, Qt::CaseInsensitive) == 0;
}

std::vector<ProviderConfig> keyCandidates(VoiceProtocol protocol,
                                          const std::vector<ProviderConfig>& providers,
                                          const StorefrontPolicy& policy) {
    std::vector<ProviderConfig> candidates;
    const QString deepSeekUrl = voiceProtocol::officialBaseUrl(VoiceProtocol::deepseek);
    for (const ProviderConfig& provider : providers) {
        if (policy.blocks(provider.baseUrl, provider.model, provider.presetId)) {
            continue;
        }
        bool fits = false;
        if (protocol == VoiceProtocol::deepseek) {
            fits = canReuseVoiceKey(VoiceProtocol::deepseek, deepSeekUrl, provider);
        } else {
            // An OpenAI-protocol service on any host fits openAi and doubao; for mimo the same
            // service fits only on MiMo's official host.
            fits = provider.protocol == ApiProtocol::openAi &&
                   (protocol != VoiceProtocol::mimo ||
                    onOfficialHost(VoiceProtocol::mimo, provider.baseUrl));
        }
        if (fits) {
            candidates.push_back(provider);
        }
    }
    return candidates;
}

} // namespace voiceServicePresets
