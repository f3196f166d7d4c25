// Host names of model vendors that policy checks compare a service's address with.
#pragma once

#include <QLatin1String>

namespace vendorHosts {

// OpenAI's own domain; its subdomains ("api.openai.com") count as well.
inline constexpr QLatin1String openAI{"openai.com"};

} // namespace vendorHosts
