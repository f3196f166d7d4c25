// What a watch processor makes its clients with and the time and regional rule it follows. The
// composition root makes the real clients; tests trust their loopback server or script a client.
#pragma once

#include "api/ModelApiClient.h"
#include "core/ProviderConfig.h"
#include "voice/VoiceClient.h"
#include "voice/VoiceProviderConfig.h"

#include <functional>
#include <memory>

class Clock;
class StorefrontPolicy;
class TimerSource;

struct WatchClients {
    using ReplyClientFactory =
        std::function<std::shared_ptr<ModelApiClient>(const ProviderConfig&, const QString&)>;
    using VoiceClientFactory =
        std::function<std::shared_ptr<VoiceClient>(const VoiceProviderConfig&, const QString&)>;

    const Clock& clock;
    TimerSource& timers;
    StorefrontPolicy& storefront;
    ReplyClientFactory replyClients;
    VoiceClientFactory voiceClients;
};
