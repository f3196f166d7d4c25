/*
 * Holds the fixed table of service presets and answers which preset an id or a stored service
 * belongs to. The table is built once, on first use, and every lookup walks it in order. A stored
 * service is matched by its preset id or, lacking one, by base URL and name. The list offered to
 * the user is filtered by the current service policy at each call, while the lookups ignore that
 * policy.
 */
#include "core/ProviderPreset.h"

#include "core/ServicePolicy.h"
#include "core/VendorHosts.h"
#include "i18n/I18n.h"

#include <QLatin1StringView>

namespace {

std::vector<ProviderPreset> makePresets() {
    namespace h = vendorHosts;
    using P = ApiProtocol;
    using L = QLatin1StringView;
    // Leaving out the protocol means openAi; only the Claude entry passes another. Names that
    // begin with "i18n." are localisation keys, the rest are shown as they stand. Changing a base
    // URL or name here also changes which services stored without a preset id are recognised by
    // presetForProvider.
    auto preset = [](const char* id, const char* name, QString baseUrl, const char* model,
                     P protocol = P::openAi) {
        return ProviderPreset{QString::fromLatin1(id), QString::fromUtf8(name), std::move(baseUrl),
                              QString::fromUtf8(model), protocol};
    };
    return {
        preset("openai", "OpenAI", h::httpsUrl(h::openAi, L("/v1")), "gpt-4.1-mini"),
        preset("claude", "Claude", h::httpsUrl(h::anthropic, L("/v1")), "claude-sonnet-5",
               P::anthropic),
        preset("gemini", "Gemini", h::httpsUrl(h::gemini, L("/v1beta/openai")), "gemini-3.8-flash"),
        preset("deepseek", "DeepSeek", h::httpsUrl(h::deepSeek), "deepseek-flash"),
        preset("glm", "i18n.glm_zhipu", h::httpsUrl(h::zhipu, L("/api/paas/v4")), "glm-4.5"),
        preset("qwen", "i18n.qwen", h::httpsUrl(h::dashScope, L("/compatible-mode/v1")),
               "qwen-plus"),
        preset("doubao", "i18n.doubao_volcengine", h::httpsUrl(h::volcengineArk, L("/api/v3")),
               "doubao-seed-2-1-pro-260628"),
        preset("baidu", "i18n.baidu_qianfan_ernie", h::httpsUrl(h::qianfan, L("/v2")), "ernie-5.0"),
        preset("hunyuan", "i18n.tencent_hunyuan_tokenhub", h::httpsUrl(h::tokenHub, L("/v1")),
               "hy3"),
        preset("moonshot", "Kimi / Moonshot", h::httpsUrl(h::moonshot, L("/v1")), "kimi-k2.5"),
        preset("minimax", "MiniMax", h::httpsUrl(h::miniMax, L("/v1")), "MiniMax-M3"),
        preset("siliconflow", "i18n.siliconflow", h::httpsUrl(h::siliconFlow, L("/v1")),
               "deepseek-ai/DeepSeek-V4-Flash"),
        preset("openrouter", "OpenRouter", h::httpsUrl(h::openRouter, L("/api/v1")),
               "~openai/gpt-latest"),
        preset("grok", "xAI / Grok", h::httpsUrl(h::xAi, L("/v1")), "latest"),
        preset("groq", "Groq", h::httpsUrl(h::groq, L("/openai/v1")), "llama-3.3-70b-versatile"),
        preset("mistral", "Mistral AI", h::httpsUrl(h::mistral, L("/v1")), "mistral-small-latest"),
        preset("perplexity", "Perplexity", h::httpsUrl(h::perplexity), "sonar"),
        preset("together", "Together AI", h::httpsUrl(h::together, L("/v1")),
               "MiniMaxAI/MiniMax-M3"),
        preset("fireworks", "Fireworks AI", h::httpsUrl(h::fireworks, L("/inference/v1")),
               "accounts/fireworks/models/glm-5p3-flash"),
    };
}

// A service may have been saved under the preset's name in another language than the one now in
// use, so all three tables are tried as well as the raw name or key.
bool matchesPresetName(const ProviderPreset& preset, const QString& name) {
    if (preset.name == name) {
        return true;
    }
    for (const AppLanguage language : {AppLanguage::zh, AppLanguage::zhTW, AppLanguage::en}) {
        // A name without an entry in the table, such as a plain brand name, stands for itself.
        if (I18n::tableText(language, preset.name).value_or(preset.name) == name) {
            return true;
        }
    }
    return false;
}

} // namespace

QString ProviderPreset::iconAsset() const {
    return QStringLiteral("assets/provider_icons/") + id + QStringLiteral(".svg");
}

const std::vector<ProviderPreset>& providerPresets() {
    // A function-local static is initialised once, even with several threads calling. The vector
    // is const and never changes afterwards, so pointers from presetById stay valid while the
    // program runs.
    static const std::vector<ProviderPreset> presets = makePresets();
    return presets;
}

const ProviderPreset* presetById(const QString& id) {
    for (const ProviderPreset& preset : providerPresets()) {
        if (preset.id == id) {
            return &preset;
        }
    }
    return nullptr;
}

std::optional<ProviderPreset> presetForProvider(const ProviderConfig& config) {
    // A stored id decides alone. Even when it is unknown, URL and name are not tried, so the
    // service is not tied to a different preset.
    if (config.presetId) {
        const ProviderPreset* preset = presetById(*config.presetId);
        return preset != nullptr ? std::optional<ProviderPreset>(*preset) : std::nullopt;
    }
    for (const ProviderPreset& preset : providerPresets()) {
        // Both must match: a service the user renamed, or one with the same name at another
        // address, belongs to no preset. The URL comparison is exact, so a different path counts
        // as another address.
        if (preset.baseUrl == config.baseUrl && matchesPresetName(preset, config.name)) {
            return preset;
        }
    }
    return std::nullopt;
}

std::vector<ProviderPreset> availableProviderPresets() {
    // The policy is read at every call and the result is a fresh copy, so a caller that keeps the
    // list does not see a later policy change.
    const ServicePolicy& policy = servicePolicy::current();
    std::vector<ProviderPreset> available;
    for (const ProviderPreset& preset : providerPresets()) {
        if (!policy.blocks(preset.baseUrl, preset.defaultModel, preset.id)) {
            available.push_back(preset);
        }
    }
    return available;
}

QString deepSeekApiHost() {
    // Taken from the same constant as the preset's base URL, so the two cannot drift apart.
    return QString(vendorHosts::deepSeek);
}
