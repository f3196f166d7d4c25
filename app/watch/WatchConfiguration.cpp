// What the watch is told of the phone's setup: its model service and model, the speech and search
// services with their readiness, and, with keys, everything it needs to call them itself.
#include "watch/WatchChatProcessor.h"

#include "core/ApiProtocol.h"
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "core/StorefrontPolicy.h"
#include "core/Text.h"
#include "voice/SelectedVoice.h"

namespace {

// Keeps absent and empty apart: no value becomes null, an empty text stays an empty string.
Json textOrNull(const std::optional<QString>& value) {
    return value ? Json(json::toStd(*value)) : Json(nullptr);
}

} // namespace

// Gives nothing only when there are no services at all. The chosen pointer looks into the local
// list, so the result takes a copy.
QCoro::Task<std::optional<WatchChatProcessor::TextService>> WatchChatProcessor::textService() {
    auto listing = store_.providers();
    const std::vector<ProviderConfig> services = co_await std::move(listing);
    auto selecting = loadWatchChatSelection(store_);
    const std::optional<ChatSelection> selection = co_await std::move(selecting);
    if (services.empty()) {
        co_return std::nullopt;
    }
    const ProviderConfig* chosen =
        selection ? findProvider(services, selection->providerId) : nullptr;
    if (chosen == nullptr) {
        chosen = &services.front();
    }
    // The selection's model goes only with the selection's own service. If it names service 7,
    // which is gone, and the first in the list is 3, the model comes from 3, because the selected
    // one belonged to 7.
    const bool selectionNamesIt = selection && selection->providerId == chosen->id;
    co_return TextService{*chosen, selectionNamesIt ? selection->model : chosen->model};
}

// Returns either a complete entry or null, which lets configuration() take a non-null result as
// readiness.
QCoro::Task<Json> WatchChatProcessor::voiceEntry(QString settingKey) {
    auto choosing = selectedVoice(settingKey);
    const std::optional<VoiceProviderConfig> service = co_await std::move(choosing);
    if (!service) {
        co_return Json(nullptr);
    }
    // Only the model for the asked use is checked, though both are sent: a service with a blank
    // ttsModel can still be the transcription entry. A key other than voiceAsrId counts as speech.
    const QString& model =
        settingKey == settingsKeys::voiceAsrId ? service->asrModel : service->ttsModel;
    // Tested before the key is read, so the key of a blocked service is not fetched.
    if (clients_.storefront.blocks(service->baseUrl, model)) {
        co_return Json(nullptr);
    }
    auto keying = store_.voiceApiKey(*service);
    const std::optional<QString> key = co_await std::move(keying);
    if (!key || text::isBlank(*key) || text::isBlank(model) || !validEndpoint(service->baseUrl)) {
        co_return Json(nullptr);
    }
    co_return Json{{"providerName", json::toStd(service->name)},
                   {"protocol", json::toStd(voiceProtocol::name(service->protocol))},
                   {"baseUrl", json::toStd(service->baseUrl)},
                   {"asrModel", json::toStd(service->asrModel)},
                   {"ttsModel", json::toStd(service->ttsModel)},
                   {"voice", json::toStd(service->voice)},
                   {"apiKey", json::toStd(*key)}};
}

// Collects the phone's setup in one map. The storefront rule is refreshed and awaited first
// because the blocks() calls here and in voiceEntry() depend on it.
QCoro::Task<Json> WatchChatProcessor::configuration(bool includeKeys) {
    auto refreshing = clients_.storefront.refresh();
    co_await std::move(refreshing);
    auto choosing = textService();
    const std::optional<TextService> text = co_await std::move(choosing);

    const bool blocked = text && clients_.storefront.blocks(text->service.baseUrl, text->model,
                                                            text->service.presetId);
    // Stays empty for a blocked service. That alone makes textReady false further down and apiKey
    // null, while the service's name and model are still sent.
    std::optional<QString> apiKey;
    if (text && !blocked) {
        auto keying = store_.apiKey(text->service.id);
        apiKey = co_await std::move(keying);
    }

    auto selecting = store_.selectedSearchProvider();
    const std::optional<SearchProviderConfig> search = co_await std::move(selecting);
    std::optional<QString> searchKey;
    if (search) {
        auto keying = store_.searchApiKey(*search);
        searchKey = co_await std::move(keying);
    }
    // Needs a service, a key that is not blank and an accepted endpoint. It does not depend on the
    // search switch, so search can be ready while off.
    const bool searchReady =
        search && searchKey && !text::isBlank(*searchKey) && validEndpoint(search->endpoint);

    auto transcribing = voiceEntry(settingsKeys::voiceAsrId);
    Json asr = co_await std::move(transcribing);
    const bool textReady = text && apiKey && !text::isBlank(*apiKey) &&
                           !text::isBlank(text->model) && validEndpoint(text->service.baseUrl);

    auto readingSearchSwitch = settingIsOn(settingsKeys::searchEnabled);
    const bool searchEnabled = co_await std::move(readingSearchSwitch);

    Json map = Json::object();
    map["openAIRestricted"] = false;
    map["providerName"] = text ? json::toStd(text->service.name) : std::string();
    map["model"] = text ? json::toStd(text->model) : std::string();
    map["textReady"] = textReady;
    // Has to be read before asr is moved into the map in the keyed block.
    map["asrReady"] = !asr.is_null();
    map["searchEnabled"] = searchEnabled;
    map["searchReady"] = searchReady;
    map["searchProviderName"] = search ? json::toStd(search->name) : std::string();
    map["searchService"] =
        search ? json::toStd(searchService::name(search->service)) : std::string();

    // Everything that carries a key is added in here, so a call without keys returns names, flags
    // and switches only.
    if (includeKeys) {
        map["version"] = 1;
        auto asrSystem = usesSystemVoice(store_, settingsKeys::voiceAsrId);
        const bool systemAsr = co_await std::move(asrSystem);
        auto ttsSystem = usesSystemVoice(store_, settingsKeys::voiceTtsId);
        const bool systemTts = co_await std::move(ttsSystem);
        auto readingVoice = store_.setting(settingsKeys::systemTtsVoiceId);
        const std::optional<QString> systemVoice = co_await std::move(readingVoice);
        map["systemAsr"] = systemAsr;
        map["systemTts"] = systemTts;
        map["systemVoiceIdentifier"] = textOrNull(systemVoice);
        map["providerId"] = text ? Json(text->service.id) : Json(nullptr);
        map["providerPresetId"] = text ? textOrNull(text->service.presetId) : Json(nullptr);
        map["protocol"] =
            text ? Json(json::toStd(apiProtocol::wireId(text->service.protocol))) : Json(nullptr);
        map["baseUrl"] = text ? Json(json::toStd(text->service.baseUrl)) : Json(nullptr);
        map["apiKey"] = textOrNull(apiKey);
        // Without a model service the prompt is sent as an empty string, not as null like the
        // fields above.
        QString systemPrompt;
        if (text) {
            auto prompting = store_.systemPrompt(text->service.id, text->model);
            systemPrompt = co_await std::move(prompting);
        }
        map["systemPrompt"] = json::toStd(systemPrompt);
        map["asr"] = std::move(asr);
        // Built only for the keyed map, since the part without keys has no readiness flag for
        // speech.
        auto speaking = voiceEntry(settingsKeys::voiceTtsId);
        Json tts = co_await std::move(speaking);
        map["tts"] = std::move(tts);
        // The key is put beside the provider's own fields. A provider without a key is still sent,
        // with apiKey null and searchReady false.
        if (search) {
            Json entry = search->toJson();
            entry["apiKey"] = textOrNull(searchKey);
            map["search"] = std::move(entry);
        } else {
            map["search"] = nullptr;
        }
    }

    // Passed on as an optional, so that autoSend() decides what an unset value means;
    // settingIsOn() would turn it into off.
    auto readingAutoSend = store_.setting(settingsKeys::voiceAutoSend);
    const std::optional<QString> autoSend = co_await std::move(readingAutoSend);
    auto readingSpeak = settingIsOn(settingsKeys::watchTtsEnabled);
    const bool speak = co_await std::move(readingSpeak);
    map["autoSend"] = VoiceSendPreference::autoSend(autoSend);
    map["speak"] = speak;
    co_return map;
}

// The keys are still read to work out readiness, but none enters the returned map.
QCoro::Task<Json> WatchChatProcessor::preferences() {
    return configuration(false);
}
