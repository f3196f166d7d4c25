/*
 * Keeps one model service either as form fields or as JSON text, and lets the page fetch its model
 * list and save it. currentValue() reads whichever side jsonMode_ selects, and both fetchModels()
 * and save() start from it. They share busy_, so neither starts while the other has it set, and
 * lastFetch_, through which a fetched list reaches the model cache when the service is saved. A
 * coroutine that touches the page after a wait takes a guard from generation_ before waiting and
 * tests it afterwards, because the controller may be gone by then.
 */
#include "provider/ProviderEditorState.h"

#include "api/ApiException.h"
#include "api/ModelApiClient.h"
#include "chat/ChatFailureText.h"
#include "core/BaseUrl.h"
#include "core/CachedModelList.h"
#include "core/ChatStore.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageHost.h"
#include "core/Platform.h"
#include "core/ProviderPreset.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "platform/SecretStore.h"
#include "provider/ProviderJsonText.h"

// What one fresh fetch of the model list needs; the picker's refresh holds it too, so it keeps
// no reference into the page, which it reaches only through the guard.
struct ProviderEditorState::FreshFetch {
    ModelClientFactory clients;
    // A pointer, not a copy: the store has to outlive a picker refresh that runs after the page
    // has closed.
    ChatStore* store;
    ProviderConfig value;
    QString key;      // the key sent
    QString typedKey; // the key field's trimmed text
    // True only for an edited service whose base URL and protocol are as stored and whose key was
    // not typed; otherwise the result must not overwrite that service's cache.
    bool useCache;
    Guard page;
    // Dereference only after page has tested true; the controller may be destroyed while the
    // picker still holds this struct.
    ProviderEditorState* state;
};

namespace {

// Throws with the text already translated, so the message keeps the language of this moment.
// Callers rely on it not returning: setPickedModel() dereferences its optional right after the
// call.
[[noreturn]] void refuse(const char* key) {
    throw FormatException(T(QString::fromLatin1(key)));
}

} // namespace

// A config wins over a preset when both are given, and with neither the fields keep their
// defaults. The key field starts empty even in edit mode; from then on an empty key means that the
// stored one is used.
ProviderEditorState::ProviderEditorState(ProviderEditorRequest input, ProviderEditorPorts ports,
                                         QObject* parent)
    : QObject(parent)
    , store_(ports.store)
    , host_(ports.host)
    , clock_(ports.clock)
    , clients_(std::move(ports.clients))
    , config_(std::move(input.config)) {
    const std::optional<ProviderPreset>& preset = input.preset;
    if (config_) {
        name_ = config_->name;
        baseUrl_ = config_->baseUrl;
        model_ = config_->model;
        protocol_ = config_->protocol;
        presetId_ = config_->presetId;
        // A stored service without a preset id takes that of a matching preset. Only presetId_
        // changes here, not config_, so the id reaches the store with the next save.
        if (!presetId_) {
            if (const std::optional<ProviderPreset> matched = presetForProvider(*config_)) {
                presetId_ = matched->id;
            }
        }
    } else if (preset) {
        name_ = T(preset->name);
        baseUrl_ = preset->baseUrl;
        model_ = preset->defaultModel;
        protocol_ = preset->protocol;
        presetId_ = preset->id;
    }
    watchStorefront(this, ports.policy);
}

ProviderEditorState::~ProviderEditorState() = default;

void ProviderEditorState::storefrontChanged() {
    emit changed();
}

// Equal text emits nothing, so a view that writes back the text it was just given causes no
// further round of updates.
void ProviderEditorState::setText(QString& field, const QString& text) {
    if (field == text) {
        return;
    }
    field = text;
    emit changed();
}

void ProviderEditorState::setName(const QString& text) {
    setText(name_, text);
}
void ProviderEditorState::setBaseUrl(const QString& text) {
    setText(baseUrl_, text);
}
void ProviderEditorState::setModel(const QString& text) {
    setText(model_, text);
}
void ProviderEditorState::setKey(const QString& text) {
    setText(key_, text);
}
void ProviderEditorState::setJson(const QString& text) {
    setText(json_, text);
}

void ProviderEditorState::toggleObscureKey() {
    obscureKey_ = !obscureKey_;
    emit changed();
}

void ProviderEditorState::setBusy(bool busy) {
    busy_ = busy;
    emit changed();
}

// Runs on half-typed text, so JSON mode uses the lenient reader, which gives an empty string where
// jsonValue() would throw.
QString ProviderEditorState::helpBaseUrl() const {
    return jsonMode_ ? providerJsonText::baseUrlOf(json_) : baseUrl_;
}

// Name and model are tested before the base URL, so with both wrong the message is about the name
// or model. An empty key passes, since only the callers know whether a stored one can stand in. Id
// 0 marks a service that has no row yet.
ProviderConfig::Imported ProviderEditorState::formValue() const {
    ProviderConfig config;
    config.id = config_ ? config_->id : 0;
    config.name = text::trimmed(name_);
    config.model = text::trimmed(model_);
    if (config.name.isEmpty() || config.model.isEmpty()) {
        refuse("i18n.service_name_and_model_cannot");
    }
    config.baseUrl = validateBaseUrl(baseUrl_);
    config.protocol = protocol_;
    config.presetId = presetId_;
    return {std::move(config), text::trimmed(key_)};
}

ProviderConfig::Imported ProviderEditorState::jsonValue() const {
    // The id comes from the edited service and is passed in beside the text, so a save from JSON
    // mode goes to the row that was opened.
    ProviderConfig::Imported imported =
        ProviderConfig::fromImportJson(json_, config_ ? config_->id : 0);
    if (!imported.config.presetId && presetId_) {
        imported.config = imported.config.copyWith(std::nullopt, presetId_);
    }
    return imported;
}

ProviderConfig::Imported ProviderEditorState::currentValue() const {
    return jsonMode_ ? jsonValue() : formValue();
}

// Switching to JSON writes the fields as they stand, even when incomplete; switching back has to
// pass the import reader first.
void ProviderEditorState::switchMode(bool toJson) {
    if (toJson == jsonMode_) {
        return;
    }
    try {
        if (toJson) {
            json_ = providerJsonText::write({name_, baseUrl_, model_, key_, protocol_, presetId_});
        } else {
            // Parsed completely before the first field is assigned, so a text that is refused
            // leaves the form fields, the JSON and the mode as they were.
            ProviderConfig::Imported value = jsonValue();
            name_ = value.config.name;
            baseUrl_ = value.config.baseUrl;
            model_ = value.config.model;
            key_ = value.apiKey;
            protocol_ = value.config.protocol;
            presetId_ = value.config.presetId;
        }
        jsonMode_ = toJson;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        launch(logSettings, "editor error alert", [this, failure] { return showError(failure); });
    }
    // Also after a failure: the mode switch the view shows goes back.
    emit changed();
}

QCoro::Task<> ProviderEditorState::chooseProtocol() {
    const Guard guard = generation_.guard();
    HostActionList list{HostText::key(QStringLiteral("i18n.api_protocol")),
                        {},
                        HostText::key(QStringLiteral("i18n.cancel"))};
    // Entries are added in the order of apiProtocol::all, so the chosen index is also the index
    // into that array: answer 1 selects all[1]. Filtering or sorting the entries would break this
    // mapping.
    for (const ApiProtocol protocol : apiProtocol::all) {
        list.entries.push_back({HostText::key(apiProtocol::label(protocol))});
    }
    auto choosing = host_.showActionList(std::move(list));
    const std::optional<int> chosen = co_await std::move(choosing);
    if (!guard || !chosen || *chosen < 0 || *chosen >= int(apiProtocol::all.size())) {
        co_return;
    }
    protocol_ = apiProtocol::all[std::size_t(*chosen)];
    emit changed();
}

QCoro::Task<> ProviderEditorState::scanApiKey() {
    if (!platform::supportsQrScan()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    auto scanning = host_.open(ProviderKeyScanRequest{});
    const std::optional<QString> scanned = co_await std::move(scanning);
    if (!guard || !scanned) {
        co_return;
    }
    // The scanned key goes where the current mode reads it: into the key field, or into the
    // "apiKey" member of the JSON. If the text is not a JSON object it stays untouched and an
    // alert asks for it to be fixed first.
    if (!jsonMode_) {
        setKey(*scanned);
        co_return;
    }
    if (std::optional<QString> text = providerJsonText::withMember(json_, "apiKey", *scanned)) {
        setJson(*text);
        co_return;
    }
    const std::exception_ptr failure = std::make_exception_ptr(
        FormatException(T(QStringLiteral("i18n.fix_the_configuration_json_before"))));
    auto showing = showError(failure);
    co_await std::move(showing);
}

// In JSON mode this throws when the text cannot be parsed; fetchModels() calls it inside its try
// block, so the failure ends in the usual alert.
void ProviderEditorState::setPickedModel(const QString& id) {
    if (!jsonMode_) {
        setModel(id);
        return;
    }
    std::optional<QString> text = providerJsonText::withMember(json_, "model", id);
    if (!text) {
        refuse("i18n.fix_the_configuration_json_before");
    }
    setJson(*text);
}

// Static, and given its data by shared pointer, so that it can run without the controller. The
// coroutine keeps its own share of fetch, and the client too, alive across the waits.
QCoro::Task<QStringList> ProviderEditorState::fetchFresh(std::shared_ptr<const FreshFetch> fetch) {
    std::unique_ptr<ModelApiClient> client = fetch->clients(fetch->value, fetch->key);
    auto fetching = client->fetchModels();
    QStringList models = co_await std::move(fetching);
    // An empty list counts as a failure and is thrown before lastFetch_ or the cache is touched,
    // so an earlier good list survives.
    if (models.isEmpty()) {
        throw ApiException(T(QStringLiteral("i18n.the_service_returned_no_usable")),
                           ApiErrorKind::other, std::nullopt, false);
    }
    // A refresh from the picker passes here too, so a later save() writes the refreshed list and
    // not the first one.
    if (fetch->page) {
        fetch->state->lastFetch_ =
            Fetch{fetch->value.baseUrl, fetch->typedKey, models, fetch->value.protocol};
    }
    if (fetch->useCache) {
        // The cache is a convenience: a failed write is logged and the caller still gets its
        // models.
        try {
            auto caching = fetch->store->saveModelCache(fetch->value, models);
            co_await std::move(caching);
        } catch (...) {
            logSwallowed(logSettings(), "model cache write", std::current_exception());
        }
    }
    co_return models;
}

// Finds a key, takes the model list from the cache or the service, and lets the user pick. A typed
// key wins over the stored one. Failures are carried out of the try block in a variable, because
// C++ allows no co_await inside a catch handler.
QCoro::Task<> ProviderEditorState::fetchModels() {
    if (busy_) {
        co_return;
    }
    const Guard guard = generation_.guard();
    std::exception_ptr failure;
    try {
        ProviderConfig::Imported value = currentValue();
        std::optional<QString> key;
        if (!value.apiKey.isEmpty()) {
            // A key that could not be stored is not sent either.
            checkStorableSecret(value.apiKey);
            key = value.apiKey;
        } else if (config_) {
            // Busy while the stored key is read, so a second tap starts no second fetch.
            setBusy(true);
            auto reading = store_.apiKey(config_->id);
            key = co_await std::move(reading);
            if (!guard) {
                co_return;
            }
        }
        if (!key || key->isEmpty()) {
            refuse("i18n.enter_an_api_key_first");
        }
        setBusy(true);
        // The cache belongs to the service as stored. If the base URL is edited, for example, this
        // is false, and the list is neither read from that cache nor written to it.
        const bool useCache = config_ && value.apiKey.isEmpty() &&
                              value.config.baseUrl == config_->baseUrl &&
                              value.config.protocol == config_->protocol;
        std::optional<CachedModelList> cached;
        if (useCache) {
            auto reading = store_.cachedModels(value.config);
            cached = co_await std::move(reading);
            if (!guard) {
                co_return;
            }
        }
        // Built even when a cached list was found, because the picker's refresh needs it to ask
        // the service itself.
        auto fetch = std::make_shared<const FreshFetch>(
            FreshFetch{clients_, &store_, value.config, *key, value.apiKey, useCache, guard, this});
        QStringList models;
        QDateTime fetchedAt;
        if (cached) {
            models = cached->models;
            // Cached times are in microseconds and Qt takes milliseconds: 1500000 becomes 1500.
            fetchedAt = QDateTime::fromMSecsSinceEpoch(cached->fetchedAtUs / 1000);
        } else {
            auto fetching = fetchFresh(fetch);
            models = co_await std::move(fetching);
            if (!guard) {
                co_return;
            }
            fetchedAt = QDateTime::fromMSecsSinceEpoch(clock_.nowMs());
        }
        // Busy covers getting the list, not the time the picker stays open.
        setBusy(false);
        ModelPickerRequest request{std::move(models), [fetch] { return fetchFresh(fetch); },
                                   fetchedAt};
        auto picking = host_.open(std::move(request));
        const std::optional<QString> picked = co_await std::move(picking);
        if (!guard) {
            co_return;
        }
        if (picked) {
            setPickedModel(*picked);
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the page there is nowhere to show the failure, so it is dropped.
    if (!guard) {
        co_return;
    }
    setBusy(false);
    auto showing = showError(failure);
    co_await std::move(showing);
}

// Validates, stores the service with its key, then writes the fetched model list to its cache.
// After success busy_ stays set while the page closes, so a second tap cannot save again.
QCoro::Task<> ProviderEditorState::save() {
    if (busy_) {
        co_return;
    }
    const Guard guard = generation_.guard();
    std::exception_ptr failure;
    try {
        ProviderConfig::Imported value = currentValue();
        // Only a new service must bring a key; an edited one may leave the field empty.
        if (!config_ && value.apiKey.isEmpty()) {
            refuse("i18n.enter_an_api_key");
        }
        setBusy(true);
        // Taken now: the cache write belongs to the save and completes without the page.
        std::optional<QStringList> fetched;
        // The list is used only if it was fetched for the same base URL, protocol and key text.
        // One fetched with key "a" is left out once the field says "b"; a changed name or model
        // does not matter.
        if (lastFetch_ && lastFetch_->baseUrl == value.config.baseUrl &&
            lastFetch_->protocol == value.config.protocol && lastFetch_->apiKey == value.apiKey) {
            fetched = lastFetch_->models;
        }
        // An empty field is passed as no key at all, not as an empty key.
        std::optional<QString> key;
        if (!value.apiKey.isEmpty()) {
            key = value.apiKey;
        }
        auto saving = store_.saveProvider(value.config, std::move(key));
        const qint64 id = co_await std::move(saving);
        if (fetched) {
            // The service is already stored here, so a failed cache write is only logged and the
            // page still closes as saved. The cache write uses the id that saveProvider()
            // returned, since a new service's config still carries 0.
            try {
                auto caching = store_.saveModelCache(value.config.copyWith(id), *fetched);
                co_await std::move(caching);
            } catch (...) {
                logSwallowed(logSettings(), "model cache write after save",
                             std::current_exception());
            }
        }
        if (guard) {
            host_.closePage(true);
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard) {
        co_return;
    }
    setBusy(false);
    auto showing = showError(failure);
    co_await std::move(showing);
}

void ProviderEditorState::back() {
    host_.closePage({});
}

// Touches no member after its wait, so it needs no guard of its own.
QCoro::Task<> ProviderEditorState::showError(std::exception_ptr failure) {
    HostAlert alert{HostText::key(QStringLiteral("i18n.invalid_configuration")),
                    chatFailureMessage(failure),
                    false,
                    {{HostText::key(QStringLiteral("i18n.ok"))}}};
    auto showing = host_.showAlert(std::move(alert));
    co_await std::move(showing);
}
