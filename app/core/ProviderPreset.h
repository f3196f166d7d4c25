// The built-in model service presets: a user creates a service from one by typing only the key.
#pragma once

#include "core/ApiProtocol.h"
#include "core/ProviderConfig.h"

#include <QString>

#include <optional>
#include <vector>

struct ProviderPreset {
    QString id;   // also the icon's file name
    QString name; // a display text or a localisation key; shown through T
    QString baseUrl;
    QString defaultModel;
    ApiProtocol protocol = ApiProtocol::openAi;

    // "assets/provider_icons/<id>.svg"
    QString iconAsset() const;

    friend bool operator==(const ProviderPreset&, const ProviderPreset&) = default;
};

// All nineteen, in the order every list of presets shows them.
const std::vector<ProviderPreset>& providerPresets();
// The preset with exactly this id, or nullptr.
const ProviderPreset* presetById(const QString& id);

// The preset a stored service belongs to: by its preset id when it has one (an unknown id
// gives none), else by the exact base URL together with the preset's name in any of the three
// languages (as the loaded language tables give it).
std::optional<ProviderPreset> presetForProvider(const ProviderConfig& config);

// The presets, in table order, that the regional rule does not block.
std::vector<ProviderPreset> availableProviderPresets();

// The host of the DeepSeek preset's base URL, which key-reuse rules compare against.
QString deepSeekApiHost();
