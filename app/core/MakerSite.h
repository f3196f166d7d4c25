// The maker's web site and contact address: the key guide, the About, wishes and privacy pages.
// Placeholders under a reserved example domain until the real site is named; these links do not
// reach a page yet.
#pragma once

#include "core/VendorHosts.h"

#include <QLatin1StringView>
#include <QString>

namespace makerSite {

inline constexpr QLatin1StringView host{"tavrine.example.org"};
inline constexpr QLatin1StringView contactEmail{"hello@tavrine.example.org"};

inline constexpr QLatin1StringView appPath{"/app/tavrine"};
inline constexpr QLatin1StringView wishesPath{"/app/tavrine/wishes"};
inline constexpr QLatin1StringView apiKeyGuidePath{"/app/tavrine/help/apikey"};
inline constexpr QLatin1StringView privacyPath{"/app/tavrine/privacy"};

// "https://" + host + path.
inline QString url(QLatin1StringView path) {
    return vendorHosts::httpsUrl(host, path);
}

} // namespace makerSite
