/*
 * Holds the form of a speech service that is being added or edited and runs the page's actions on
 * it. Picking a protocol, key source, model or voice asks the host, waits, and then writes the
 * answer into the form; changed() tells the page to redraw. Each action takes a guard before it
 * waits and tests it afterwards, before touching a member, since the page may be gone by then.
 * Saving and deleting share one busy flag, work on copies and the store, and close the page on
 * success. Saving first turns the form into a checked record, which also decides whether a key
 * must be typed.
 */
#include "voice/VoiceServiceEditorState.h"

#include "core/BaseUrl.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/OkAlert.h"
#include "core/PageHost.h"
#include "core/PageRequests.h"
#include "core/Platform.h"
#include "core/ServiceIds.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "voice/VoiceDialect.h"
#include "voice/VoiceServicePresets.h"

#include <algorithm>

namespace {

// The key field stays blank for a stored service: the stored key is not loaded into the form, and
// a blank field later means that it may stay.
VoiceServiceForm voiceFormFrom(const std::optional<VoiceProviderConfig>& config) {
    VoiceServiceForm form;
    if (config) {
        form.protocol = config->protocol;
        form.name = config->name;
        form.url = config->baseUrl;
        form.asr = config->asrModel;
        form.tts = config->ttsModel;
        form.voice = config->voice;
        form.textProviderId = config->textProviderId;
        return form;
    }
    // A new service starts from this preset. The protocol is not set in this branch, so the form's
    // own default has to be the same dialect as the preset.
    const VoiceServicePreset& preset = voiceServicePresets::of(VoiceProtocol::mimo);
    form.name = T(preset.nameKey);
    form.url = preset.baseUrl;
    form.asr = preset.asrModel;
    form.tts = preset.ttsModel;
    form.voice = preset.voice;
    return form;
}

// The result points into the given vector, which must outlive it; null means that the model
// service is no longer in the list.
const ProviderConfig* voiceProviderWithId(const std::vector<ProviderConfig>& providers, qint64 id) {
    const auto found = std::find_if(providers.begin(), providers.end(),
                                    [id](const ProviderConfig& p) { return p.id == id; });
    return found == providers.end() ? nullptr : &*found;
}

// Throws the one exception type whose text save() shows to the user as it is; other failures are
// logged and shown as a general message.
[[noreturn]] void refuseVoiceForm(const char* key) {
    throw FormatException(T(QString::fromLatin1(key)));
}

// The key a model list is asked with: the reused one, the typed one, or the stored one while the
// service still points where it was saved for; else none.
QCoro::Task<QString> voiceCatalogKey(ChatStore& store, std::optional<VoiceProviderConfig> config,
                                     VoiceServiceForm form, std::vector<ProviderConfig> providers,
                                     QString url) {
    if (form.textProviderId) {
        const ProviderConfig* provider = voiceProviderWithId(providers, *form.textProviderId);
        // A link is checked again before its key is read: the address in the form may have been
        // edited since the model service was chosen, and its key must not go to an address it does
        // not fit.
        if (provider == nullptr || !canReuseVoiceKey(form.protocol, url, *provider)) {
            refuseVoiceForm("i18n.when_reusing_a_key");
        }
        auto reading = store.apiKey(provider->id);
        const std::optional<QString> key = co_await std::move(reading);
        co_return key.value_or(QString());
    }
    const QString typed = text::trimmed(form.key);
    if (!typed.isEmpty()) {
        co_return typed;
    }
    // The stored key belongs to one address and dialect. If either was edited, the list is asked
    // for with an empty key, so the old key does not reach the new address. A service that was
    // linked so far has no key of its own to fall back on.
    if (config && !config->textProviderId && config->baseUrl == url &&
        config->protocol == form.protocol) {
        auto reading = store.voiceApiKey(*config);
        const std::optional<QString> key = co_await std::move(reading);
        co_return key.value_or(QString());
    }
    co_return QString();
}

QCoro::Task<QList<VoiceCatalogOption>>
voiceCatalogRefresh(ChatStore& store, std::optional<VoiceProviderConfig> config,
                    VoiceServiceForm form, std::vector<ProviderConfig> providers,
                    VoiceCatalogPort catalog, VoiceCatalogKind kind) {
    // An address that is refused throws here, before a key is read. The checked form is also what
    // the stored address is compared with, as saving stores that same form.
    QString url = validateBaseUrl(form.url);
    // Copied out now because the form is moved into the key lookup below, while the protocol is
    // still needed for the request.
    const VoiceProtocol protocol = form.protocol;
    auto resolving =
        voiceCatalogKey(store, std::move(config), std::move(form), std::move(providers), url);
    QString key = co_await std::move(resolving);
    auto fetching = catalog.fetchModels(std::move(key), std::move(url), kind, protocol);
    co_return co_await std::move(fetching);
}

} // namespace

// The form is built from the member config_, since the parameter has already been moved from;
// config_ must therefore stay declared before form_.
VoiceServiceEditorState::VoiceServiceEditorState(std::optional<VoiceProviderConfig> config,
                                                 VoiceServiceEditorPorts ports, QObject* parent)
    : QObject(parent)
    , config_(std::move(config))
    , store_(ports.store)
    , host_(ports.host)
    , catalog_(std::move(ports.catalog))
    , policy_(ports.policy)
    , form_(voiceFormFrom(config_)) {
    watchStorefront(this, policy_);
}

// No field changes here. The key candidates are worked out from the policy on each call, so a
// redraw is enough to bring them up to date.
void VoiceServiceEditorState::storefrontChanged() {
    emit changed();
}

void VoiceServiceEditorState::toggleObscureKey() {
    obscureKey_ = !obscureKey_;
    emit changed();
}

std::vector<ProviderConfig> VoiceServiceEditorState::keyCandidates() const {
    return voiceServicePresets::keyCandidates(form_.protocol, textProviders_, policy_);
}

// Gives either a text key or the model service's own name. A linked name can only be found once
// loadTextProviders() has filled the list.
QString VoiceServiceEditorState::keySourceLabel() const {
    if (!form_.textProviderId) {
        return QStringLiteral("i18n.separate_key");
    }
    const ProviderConfig* provider = voiceProviderWithId(textProviders_, *form_.textProviderId);
    return provider != nullptr ? provider->name : QStringLiteral("i18n.text_provider_was_deleted");
}

QCoro::Task<> VoiceServiceEditorState::loadTextProviders() {
    const Guard guard = generation_.guard();
    try {
        auto reading = store_.providers();
        std::vector<ProviderConfig> providers = co_await std::move(reading);
        // The list is kept in a local until the guard has been tested, as writing the member after
        // the page has gone would touch a destroyed object.
        if (!guard) {
            co_return;
        }
        textProviders_ = std::move(providers);
        emit changed();
    } catch (const std::exception&) {
        // A failed read leaves the earlier list in place and shows nothing; the form stays usable
        // with a separate key.
        logSwallowed(logSettings(), "reading the model services for a speech service",
                     std::current_exception());
    }
}

QCoro::Task<> VoiceServiceEditorState::pickProtocol() {
    const Guard guard = generation_.guard();
    HostActionList list{HostText::key(QStringLiteral("i18n.api_protocol")),
                        {},
                        HostText::key(QStringLiteral("i18n.cancel"))};
    // The entries follow the order of `all`, so the chosen index leads straight back to the
    // protocol: 2 is doubao.
    for (VoiceProtocol protocol : voiceProtocol::all) {
        list.entries.push_back({HostText::key(voiceProtocol::label(protocol))});
    }
    auto asking = host_.showActionList(std::move(list));
    const std::optional<int> choice = co_await std::move(asking);
    // The bounds are tested as well as the missing answer, because the index goes unchecked into
    // the array below.
    if (!guard || !choice || *choice < 0 || *choice >= int(voiceProtocol::all.size())) {
        co_return;
    }
    selectProtocol(voiceProtocol::all[std::size_t(*choice)]);
}

// Fills the form anew from the preset, even when the same protocol is picked again, so edited
// texts are lost. The typed key and the link go too, as they were meant for the previous service.
void VoiceServiceEditorState::selectProtocol(VoiceProtocol protocol) {
    const VoiceServicePreset& preset = voiceServicePresets::of(protocol);
    form_.protocol = protocol;
    form_.name = T(preset.nameKey);
    form_.url = preset.baseUrl;
    form_.asr = preset.asrModel;
    form_.tts = preset.ttsModel;
    form_.voice = preset.voice;
    form_.key.clear();
    form_.textProviderId.reset();
    if (protocol == VoiceProtocol::deepseek) {
        // The candidates depend on form_.protocol, so this must come after it is set. The first
        // one is linked at once; with none in the list loaded so far, the user types a key.
        const std::vector<ProviderConfig> candidates = keyCandidates();
        if (!candidates.empty()) {
            form_.textProviderId = candidates.front().id;
        }
    }
    emit changed();
}

QCoro::Task<> VoiceServiceEditorState::pickKeySource() {
    // A doubao service has no choice of key source, so no list is shown.
    if (form_.protocol == VoiceProtocol::doubao) {
        co_return;
    }
    const Guard guard = generation_.guard();
    // Kept as a copy across the wait: the list or the regional rule may change while the user
    // chooses, and the index must still mean the entry that was shown.
    const std::vector<ProviderConfig> candidates = keyCandidates();
    HostActionList list{HostText::key(QStringLiteral("i18n.key_source")),
                        {{HostText::key(QStringLiteral("i18n.separate_key"))}},
                        HostText::key(QStringLiteral("i18n.cancel"))};
    for (const ProviderConfig& candidate : candidates) {
        // The name is the user's own text and goes in as plain; only the words before it are
        // looked up.
        list.entries.push_back({HostText::plain(T(QStringLiteral("i18n.reuse_text_provider")) +
                                                QStringLiteral(" · ") + candidate.name)});
    }
    auto asking = host_.showActionList(std::move(list));
    const std::optional<int> choice = co_await std::move(asking);
    // Entry 0 is the separate key, so the last valid index equals the number of candidates. With
    // two of them, 2 is allowed and means candidates[1].
    if (!guard || !choice || *choice < 0 || *choice > int(candidates.size())) {
        co_return;
    }
    if (*choice == 0) {
        form_.textProviderId.reset();
    } else {
        const ProviderConfig& chosen = candidates[std::size_t(*choice - 1)];
        form_.textProviderId = chosen.id;
        // A reused key brings its service's address along. DeepSeek keeps the one it has, because
        // checkedRecord() accepts nothing but the official voice address for it.
        if (form_.protocol != VoiceProtocol::deepseek) {
            form_.url = chosen.baseUrl;
        }
    }
    emit changed();
}

QCoro::Task<> VoiceServiceEditorState::scanKey() {
    if (!platform::supportsQrScan()) {
        co_return;
    }
    const Guard guard = generation_.guard();
    auto scanning = host_.open(ProviderKeyScanRequest{});
    const std::optional<QString> scanned = co_await std::move(scanning);
    // A scan that ends without a result leaves the typed key as it was.
    if (!guard || !scanned) {
        co_return;
    }
    form_.key = *scanned;
    emit changed();
}

// The returned function is no coroutine itself; it calls one that takes its arguments by value. A
// refresh under way thus owns its data even if the function is destroyed, and only the store must
// outlive it.
std::function<QCoro::Task<QList<VoiceCatalogOption>>()>
VoiceServiceEditorState::catalogRefresh(VoiceCatalogKind kind) {
    // An empty function means that nothing can be loaded: for these two dialects, for voices, and
    // when the port has no fetchModels. The picker then has the examples alone.
    if (form_.protocol == VoiceProtocol::doubao || form_.protocol == VoiceProtocol::deepseek ||
        kind == VoiceCatalogKind::voice || !catalog_.fetchModels) {
        return {};
    }
    // A copy of the form as it is now: the picker covers the editor, so nothing changes it
    // while the picker can ask, and the refresh needs nothing of the page.
    return [&store = store_, config = config_, form = form_, providers = textProviders_,
            catalog = catalog_,
            kind] { return voiceCatalogRefresh(store, config, form, providers, catalog, kind); };
}

QCoro::Task<> VoiceServiceEditorState::pickCatalog(VoiceCatalogKind kind) {
    const Guard guard = generation_.guard();
    // A pointer to the member rather than to the text: the same choice serves to read the current
    // value and to write the picked one, and it holds no address inside this object during the
    // wait.
    QString VoiceServiceForm::*field = kind == VoiceCatalogKind::asr   ? &VoiceServiceForm::asr
                                       : kind == VoiceCatalogKind::tts ? &VoiceServiceForm::tts
                                                                       : &VoiceServiceForm::voice;
    VoiceCatalogPickerRequest request;
    request.title = T(kind == VoiceCatalogKind::voice ? QStringLiteral("i18n.choose_voice")
                                                      : QStringLiteral("i18n.choose_model"));
    if (catalog_.examples) {
        // The speech model in the form is passed along for each kind, so that the examples can
        // depend on it.
        request.examples = catalog_.examples(form_.protocol, kind, text::trimmed(form_.tts));
    }
    request.initialId = form_.*field;
    request.loadOptions = catalogRefresh(kind);
    auto picking = host_.open(std::move(request));
    const std::optional<QString> picked = co_await std::move(picking);
    if (!guard || !picked) {
        co_return;
    }
    form_.*field = *picked;
    emit changed();
}

QCoro::Task<VoiceProviderConfig>
VoiceServiceEditorState::checkedRecord(ChatStore& store, std::optional<VoiceProviderConfig> config,
                                       VoiceServiceForm form) {
    VoiceProviderConfig record;
    // The checks that need no store come first, and the address before the texts, so with both
    // wrong the user hears about the address.
    record.baseUrl = validateBaseUrl(form.url);
    record.name = text::trimmed(form.name);
    record.asrModel = text::trimmed(form.asr);
    record.ttsModel = text::trimmed(form.tts);
    record.voice = text::trimmed(form.voice);
    if (record.name.isEmpty() || record.asrModel.isEmpty() || record.ttsModel.isEmpty() ||
        record.voice.isEmpty()) {
        refuseVoiceForm("i18n.enter_a_service_name_model");
    }
    record.protocol = form.protocol;
    // The dialects differ in strictness: openAi takes any valid address, mimo and doubao must be
    // on the official host, and deepseek must match the official address as a whole.
    switch (form.protocol) {
    case VoiceProtocol::openAi:
        break;
    case VoiceProtocol::mimo:
        if (!voiceServicePresets::onOfficialHost(form.protocol, record.baseUrl)) {
            refuseVoiceForm("i18n.use_the_official_xiaomi_mimo");
        }
        break;
    case VoiceProtocol::doubao:
        if (!voiceServicePresets::onOfficialHost(form.protocol, record.baseUrl)) {
            refuseVoiceForm("i18n.use_the_official_doubao_speech");
        }
        break;
    case VoiceProtocol::deepseek:
        if (record.baseUrl != voiceProtocol::officialBaseUrl(VoiceProtocol::deepseek)) {
            refuseVoiceForm("i18n.use_the_official_deepseek_voice");
        }
        break;
    }
    // An edited service keeps its id, because its stored key is filed under it; a new one gets an
    // id that no stored service has.
    if (config) {
        record.id = config->id;
    } else {
        auto stored = store.voiceProviders();
        QStringList taken;
        for (const VoiceProviderConfig& service : co_await std::move(stored)) {
            taken.append(service.id);
        }
        record.id = serviceIds::fresh(store.clock().nowUs(), taken);
    }
    record.textProviderId = form.textProviderId;

    if (!record.textProviderId) {
        // A stored key only stays for the dialect and address it was saved for.
        const bool keyNeeded = !config || config->textProviderId ||
                               config->protocol != record.protocol ||
                               config->baseUrl != record.baseUrl;
        // Changing only the voice of a service with its own key passes with a blank field. A new
        // service, a changed address or dialect, or a switch away from a linked key needs a typed
        // one.
        if (keyNeeded && text::isBlank(form.key)) {
            refuseVoiceForm("i18n.enter_the_voice_service_api");
        }
        co_return record;
    }
    // The key and the model services are read from the store again, not taken from the page's
    // list, as the chosen one may have been deleted or changed since. The key is only tested for
    // being there; the record keeps just the link.
    auto readingKey = store.apiKey(*record.textProviderId);
    const std::optional<QString> key = co_await std::move(readingKey);
    if (!key || text::isBlank(*key)) {
        refuseVoiceForm("i18n.the_selected_text_provider_has");
    }
    auto reading = store.providers();
    const std::vector<ProviderConfig> providers = co_await std::move(reading);
    const ProviderConfig* provider = voiceProviderWithId(providers, *record.textProviderId);
    if (provider == nullptr || !canReuseVoiceKey(record.protocol, record.baseUrl, *provider)) {
        refuseVoiceForm("i18n.when_reusing_a_key");
    }
    co_return record;
}

QCoro::Task<> VoiceServiceEditorState::showFailure(QString message) {
    auto showing = showOkAlert(host_, HostText::key(std::move(message)),
                               QStringLiteral("i18n.unable_to_save"));
    co_await std::move(showing);
}

QCoro::Task<> VoiceServiceEditorState::save() {
    if (saving_) {
        co_return;
    }
    // Set before the first wait, so a second tap finds it and returns.
    saving_ = true;
    emit changed();
    const Guard guard = generation_.guard();
    // From here on only copies and the store are used: the save ends even without the page.
    ChatStore& store = store_;
    const std::optional<VoiceProviderConfig> config = config_;
    const VoiceServiceForm form = form_;
    // The message is carried out of the try block because a coroutine may not co_await inside a
    // catch handler.
    std::optional<QString> failure;
    try {
        auto checking = checkedRecord(store, config, form);
        VoiceProviderConfig record = co_await std::move(checking);
        std::optional<QString> key;
        // A linked service is saved without a key of its own. Otherwise the field goes along as
        // typed, and it can be blank only where checkedRecord() lets the stored key stay.
        if (!record.textProviderId) {
            key = form.key;
        }
        auto saving = store.saveVoiceProvider(std::move(record), std::move(key));
        co_await std::move(saving);
        if (guard) {
            // saving stays set: the page is going, and a second save must not follow.
            host_.closePage({});
        }
        // Must come before the broader handler: its text tells the user what to correct, while the
        // other errors are logged and replaced by a general message.
        co_return;
    } catch (const FormatException& error) {
        failure = error.message();
    } catch (const std::exception&) {
        logSwallowed(logSettings(), "saving a speech service", std::current_exception());
        failure = QStringLiteral("i18n.check_the_configuration_and_try");
    }
    if (!guard) {
        co_return;
    }
    // Released before the alert is shown, so that the form can be corrected and saved again.
    saving_ = false;
    emit changed();
    auto showing = showFailure(std::move(*failure));
    co_await std::move(showing);
}

QCoro::Task<> VoiceServiceEditorState::remove() {
    // A service that was never saved has nothing to delete, and a running save must not lose its
    // record halfway.
    if (saving_ || !config_) {
        co_return;
    }
    const Guard guard = generation_.guard();
    HostAlert confirm{HostText::key(QStringLiteral("i18n.delete_voice_provider_confirm")),
                      HostText::plain(QString()),
                      false,
                      {{HostText::key(QStringLiteral("i18n.cancel"))},
                       {HostText::key(QStringLiteral("i18n.delete")), true}}};
    auto asking = host_.showAlert(std::move(confirm));
    const std::optional<int> choice = co_await std::move(asking);
    // Button 1 is the delete button; cancel and a missing answer both differ from it. The busy
    // flag is tested again because a save may have begun while the question was open.
    if (!guard || choice != 1 || saving_) {
        co_return;
    }
    saving_ = true;
    emit changed();
    ChatStore& store = store_;
    // Copied before the wait, since config_ goes with the page. As with save(), the deletion then
    // runs to its end, and the flag stays set after success.
    const QString id = config_->id;
    try {
        auto deleting = store.deleteVoiceProvider(id);
        co_await std::move(deleting);
        if (guard) {
            host_.closePage({});
        }
        co_return;
    } catch (const std::exception&) {
        logSwallowed(logSettings(), "deleting a speech service", std::current_exception());
    }
    if (!guard) {
        co_return;
    }
    saving_ = false;
    emit changed();
    auto showing = showFailure(QStringLiteral("i18n.check_the_configuration_and_try"));
    co_await std::move(showing);
}

// Closes without asking or storing, so edits are dropped; a save already under way still finishes
// on its copies.
void VoiceServiceEditorState::back() {
    host_.closePage({});
}
