// The pages a controller can open through its host, each with the type of its result. One
// header, so every opener and the page that answers agree on both.
#pragma once

#include "core/ProviderConfig.h"
#include "core/ProviderPreset.h"

#include <optional>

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
