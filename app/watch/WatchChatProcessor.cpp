// The steps the processor's operations share: the recording setup check, the chosen speech
// service, the web search of a request and the endpoint rule.
#include "watch/WatchChatProcessor.h"

#include "core/BaseUrl.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"
#include "watch/WatchFailures.h"

WatchChatProcessor::WatchChatProcessor(ChatStore& store, WatchClients clients)
    : store_(store)
    , clients_(std::move(clients)) {}

// Judges by the same two flags the watch is sent, so this check and the watch's own view of the
// setup agree. The case with both missing comes first; otherwise the user would hear of
// transcription alone and meet the second failure after fixing the first.
QCoro::Task<> WatchChatProcessor::requireRecordingSetup() {
    auto reading = preferences();
    const Json setup = co_await std::move(reading);
    const bool textReady = setup.at("textReady").get<bool>();
    const bool asrReady = setup.at("asrReady").get<bool>();
    if (!textReady && !asrReady) {
        watchFailures::fail(QStringLiteral("i18n.configure_text_and_transcription_services"));
    }
    if (!asrReady) {
        watchFailures::fail(QStringLiteral("i18n.configure_a_transcription_service_model"));
    }
    if (!textReady) {
        watchFailures::fail(QStringLiteral("i18n.configure_a_text_service_model"));
    }
}

// A stored id that matches no service gives nothing, with no fallback to another service, unlike
// textService().
QCoro::Task<std::optional<VoiceProviderConfig>>
WatchChatProcessor::selectedVoice(QString settingKey) {
    auto reading = store_.setting(settingKey);
    const std::optional<QString> stored = co_await std::move(reading);
    if (!stored) {
        co_return std::nullopt;
    }
    auto listing = store_.voiceProviders();
    const QList<VoiceProviderConfig> services = co_await std::move(listing);
    for (const VoiceProviderConfig& service : services) {
        if (service.id == *stored) {
            co_return service;
        }
    }
    co_return std::nullopt;
}

// The caller supplies both message keys, so one lookup can serve different operations. The code
// relies on fail() not returning: the service and the key are dereferenced right after their
// checks.
QCoro::Task<WatchChatProcessor::VoiceService>
WatchChatProcessor::requireVoice(QString settingKey, QString noServiceKey, QString noKeyKey) {
    auto choosing = selectedVoice(settingKey);
    const std::optional<VoiceProviderConfig> service = co_await std::move(choosing);
    if (!service) {
        watchFailures::fail(noServiceKey);
    }
    auto keying = store_.voiceApiKey(*service);
    const std::optional<QString> key = co_await std::move(keying);
    if (!key || key->isEmpty()) {
        watchFailures::fail(noKeyKey);
    }
    co_return VoiceService{*service, *key};
}

// A value sent with the request wins over the phone's setting; only an absent one is looked up.
QCoro::Task<std::optional<WebSearchRequest>>
WatchChatProcessor::webSearch(std::optional<bool> enabled, std::optional<QString> providerId) {
    if (!enabled) {
        auto reading = settingIsOn(settingsKeys::searchEnabled);
        enabled = co_await std::move(reading);
    }
    if (!*enabled) {
        co_return std::nullopt;
    }
    std::optional<SearchProviderConfig> service;
    if (!providerId) {
        auto selecting = store_.selectedSearchProvider();
        service = co_await std::move(selecting);
    } else {
        // An id from the request is matched exactly. If it is unknown, service stays empty and the
        // search fails below instead of using the selected provider.
        auto listing = store_.searchProviders();
        const QList<SearchProviderConfig> services = co_await std::move(listing);
        for (const SearchProviderConfig& candidate : services) {
            if (candidate.id == *providerId) {
                service = candidate;
                break;
            }
        }
    }
    std::optional<QString> key;
    if (service) {
        auto keying = store_.searchApiKey(*service);
        key = co_await std::move(keying);
    }
    // Covers a missing service too: without one the key was never read and is still empty. Both
    // dereferences below depend on this test.
    if (!key || text::isBlank(*key)) {
        watchFailures::fail(QStringLiteral("i18n.configure_web_search"));
    }
    co_return WebSearchRequest{*service, *key};
}

// Turns the throwing check into a yes or no for the readiness flags. The checked value is dropped,
// and other exceptions pass through.
bool WatchChatProcessor::validEndpoint(const QString& url) {
    try {
        (void)validateBaseUrl(url);
        return true;
    } catch (const FormatException&) {
        return false;
    }
}

// An absent setting compares unequal to "1" and so counts as off, as does a stored text such as
// "true".
QCoro::Task<bool> WatchChatProcessor::settingIsOn(QString key) {
    auto reading = store_.setting(key);
    const std::optional<QString> stored = co_await std::move(reading);
    co_return stored == QStringLiteral("1");
}
