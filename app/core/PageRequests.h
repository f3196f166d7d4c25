// The pages a controller can open through its host, each with the type of its result. One
// header, so every opener and the page that answers agree on both.
#pragma once

#include "core/ModelPrompt.h"
#include "core/ProviderConfig.h"
#include "core/ProviderPreset.h"
#include "provider/ProviderQrScanMode.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

// The list of model services; answers whether anything changed.
struct ProviderScreenRequest final {
    using Result = bool;
};

// The editor of one model service, new from a preset or an existing one; answers true after a
// save.
struct ProviderEditorRequest final {
    using Result = bool;
    std::optional<ProviderPreset> preset;
    std::optional<ProviderConfig> config;
};

// The QR scanner in one of its modes: a bare API key answers the key as read, a whole service
// answers true once it is stored.
template <ProviderQrScanMode scanMode> struct ProviderQrScanRequest;
template <> struct ProviderQrScanRequest<ProviderQrScanMode::apiKey> final {
    using Result = QString;
    static constexpr ProviderQrScanMode mode = ProviderQrScanMode::apiKey;
};
template <> struct ProviderQrScanRequest<ProviderQrScanMode::config> final {
    using Result = bool;
    static constexpr ProviderQrScanMode mode = ProviderQrScanMode::config;
};
using ProviderKeyScanRequest = ProviderQrScanRequest<ProviderQrScanMode::apiKey>;
using ProviderServiceScanRequest = ProviderQrScanRequest<ProviderQrScanMode::config>;

// The prompts page: the global prompt and the per-model prompts. It answers nothing.
struct PromptSettingsRequest final {
    using Result = std::monostate;
};

// The editor of one prompt: the global one (globalPrompt given) or a per-model one (providers
// given, with the prompt edited or none to add one); answers true after a save or a delete.
struct PromptEditorRequest final {
    using Result = bool;
    std::optional<QString> globalPrompt;
    std::optional<std::vector<ProviderConfig>> providers;
    std::optional<ModelPrompt> modelPrompt;
};
