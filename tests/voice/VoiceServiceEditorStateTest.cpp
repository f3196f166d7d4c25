/*
 * Drives the voice service editor through a fake host and checks what reaches the store and the
 * secret entries. A test queues the host's answers first, since a pick or an alert takes them as
 * it runs, then builds an editor, changes its form with setters or pickers, and saves or removes.
 * The outcome is read from the host's alerts and closed pages, the stored records, and the
 * secrets. Catalog requests end in two lambdas of the fixture that record their arguments, so a
 * test can tell which key was sent to which address.
 */
#include "voice/VoiceServiceEditorState.h"

#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "platform/SecretStore.h"
#include "voice/VoiceDialect.h"

#include "support/PlatformGuard.h"
#include "support/RefusedSetting.h"
#include "support/VoiceServiceFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString deepSeekModelUrl = QStringLiteral("https://api.deepseek.com");
const QString ownKey = QStringLiteral("sk-own");

// Arguments of one catalog refresh, kept so that a test can match the key with the address it was
// sent to.
struct CatalogCall {
    QString key;
    QString baseUrl;
    VoiceCatalogKind kind;
    VoiceProtocol protocol;
};

class VoiceServiceEditorStateTest : public VoiceServiceFixture {
protected:
    // Returns an editor whose model services are already loaded, so its key sources can be used at
    // once. Both catalog lambdas capture the fixture, which must therefore outlive the editor and
    // any request still running.
    std::unique_ptr<VoiceServiceEditorState>
    editor(std::optional<VoiceProviderConfig> config = std::nullopt) {
        VoiceCatalogPort catalog{
            [this](VoiceProtocol protocol, VoiceCatalogKind kind, QString tts) {
                exampleTts.append(tts);
                // The single example is named after the protocol and the number of the kind, so
                // MiMo voices, with kind 2, give "mimo2".
                return QList<VoiceCatalogOption>{
                    {voiceProtocol::name(protocol) + QString::number(int(kind)), std::nullopt}};
            },
            [this](QString key, QString baseUrl, VoiceCatalogKind kind,
                   VoiceProtocol protocol) -> QCoro::Task<QList<VoiceCatalogOption>> {
                // The parameters are taken by value because a coroutine keeps its own copies of
                // them; references could dangle once it is suspended.
                catalogCalls.push_back({key, baseUrl, kind, protocol});
                co_return QList<VoiceCatalogOption>{{QStringLiteral("served"), std::nullopt}};
            }};
        auto state = std::make_unique<VoiceServiceEditorState>(
            std::move(config),
            VoiceServiceEditorPorts{store(), host, std::move(catalog), storefront.policy});
        await(state->loadTextProviders());
        return state;
    }
    // Turns the outcome of a save into one string to compare: the text of a new alert, "<closed>"
    // when the page closed without one, or "<open>" when neither happened.
    QString savedAlert(VoiceServiceEditorState& state) {
        // Counted before the save so that an alert from an earlier step is not taken for the
        // result of this one.
        const std::size_t before = host.alerts.size();
        await(state.save());
        if (host.alerts.size() == before) {
            return host.closedWith.empty() ? QStringLiteral("<open>") : QStringLiteral("<closed>");
        }
        EXPECT_EQ(host.alerts.back().title->text, QStringLiteral("i18n.unable_to_save"));
        return host.alerts.back().text.text;
    }
    QList<VoiceProviderConfig> stored() { return await(store().voiceProviders()); }
    // The key the refresh of the transcription picker asked with, or the message it failed with.
    QString refreshKey(VoiceServiceEditorState& state) {
        // An empty function means that this protocol has no list to fetch for the kind, which is a
        // different result from a request that fails.
        auto refresh = state.catalogRefresh(VoiceCatalogKind::asr);
        if (!refresh) {
            return QStringLiteral("<no refresh>");
        }
        try {
            // The key and address are checked when the refresh runs, not when it is created, so a
            // bad address shows up here as a FormatException.
            await(refresh());
        } catch (const FormatException& error) {
            return error.message();
        }
        return catalogCalls.empty() ? QStringLiteral("<no call>") : catalogCalls.back().key;
    }

    QStringList exampleTts;
    std::vector<CatalogCall> catalogCalls;
};

// The form starts out as the MiMo preset, so a key is the one thing the user has to add. The
// blanks around it are trimmed: "  sk-mimo  " is stored as "sk-mimo".
TEST_F(VoiceServiceEditorStateTest, ANewServiceSavedWithOnlyAKeyIsTheMiMoPreset) {
    auto state = editor();
    EXPECT_FALSE(state->editing());
    EXPECT_TRUE(state->obscureKey());
    EXPECT_EQ(state->keySourceLabel(), QStringLiteral("i18n.separate_key"));
    state->setKey(QStringLiteral("  sk-mimo  "));
    EXPECT_EQ(savedAlert(*state), QStringLiteral("<closed>"));

    // A new service takes the clock's microsecond as its id. Reading the clock after the save
    // gives the same number because this test never advances it.
    const QString id = QString::number(clock.nowUs());
    const VoiceProviderConfig expected{id,
                                       QStringLiteral("i18n.xiaomi_mimo"),
                                       VoiceProtocol::mimo,
                                       voiceProtocol::officialBaseUrl(VoiceProtocol::mimo),
                                       QStringLiteral("mimo-v2.5-asr"),
                                       QStringLiteral("mimo-v2.5-tts"),
                                       QStringLiteral("mimo_default"),
                                       std::nullopt};
    EXPECT_EQ(stored(), QList<VoiceProviderConfig>{expected});
    EXPECT_EQ(secrets->values[secretEntries::voice(id)], QStringLiteral("sk-mimo"));
    // The flag stays set after a successful save, so another tap cannot save again while the page
    // closes; a refused save clears it.
    EXPECT_TRUE(state->saving());
}

TEST_F(VoiceServiceEditorStateTest, ANewServiceNeverTakesTheIdOfAStoredOne) {
    // Saved at the clock's present microsecond, as a clock set back would have it.
    const VoiceProviderConfig earlier =
        voiceService(QString::number(clock.nowUs()), QStringLiteral("Earlier"));
    // This takes the very id the editor would pick first, so the save has to move on to another
    // one or it would overwrite this record.
    storeVoiceService(earlier);
    auto state = editor();
    state->setKey(QStringLiteral("sk-mimo"));
    EXPECT_EQ(savedAlert(*state), QStringLiteral("<closed>"));
    const QList<VoiceProviderConfig> services = stored();
    ASSERT_EQ(services.size(), 2);
    EXPECT_NE(services[0].id, services[1].id);
    EXPECT_TRUE(services.contains(earlier)) << "the earlier service is kept as it was";
}

TEST_F(VoiceServiceEditorStateTest, EveryDialectChoiceWritesItsPresetAndEmptiesTheKey) {
    // Default names in the order of voiceProtocol::all. Three equal the protocol's label; the
    // OpenAI one has a text of its own, not i18n.openai_compatible_audio.
    const QString keys[] = {QStringLiteral("i18n.voice_default_name_openai"),
                            QStringLiteral("i18n.xiaomi_mimo"),
                            QStringLiteral("i18n.doubao_speech"), QStringLiteral("DeepSeek")};
    for (std::size_t i = 0; i < voiceProtocol::all.size(); ++i) {
        auto state = editor(voiceService(QStringLiteral("v"), QStringLiteral("Mine")));
        // Typed values are set first to show that a protocol choice overwrites them, the name
        // included.
        state->setName(QStringLiteral("Typed"));
        state->setKey(QStringLiteral("sk-typed"));
        // The menu lists the protocols in the order of voiceProtocol::all, so the index serves as
        // the answer too.
        host.actionListAnswers = {int(i)};
        await(state->pickProtocol());
        const VoiceServicePreset& preset = voiceServicePresets::of(voiceProtocol::all[i]);
        const VoiceServiceForm& form = state->form();
        EXPECT_EQ(form.protocol, voiceProtocol::all[i]);
        EXPECT_EQ(form.name, keys[i]);
        EXPECT_EQ(form.url, voiceProtocol::officialBaseUrl(voiceProtocol::all[i]));
        EXPECT_EQ(QStringList({form.asr, form.tts, form.voice}),
                  QStringList({preset.asrModel, preset.ttsModel, preset.voice}));
        EXPECT_TRUE(form.key.isEmpty());
        // No model service is registered in this test, so even DeepSeek, which links one by itself
        // when it can, ends up without a link.
        EXPECT_FALSE(form.textProviderId);
    }
    EXPECT_EQ(host.actionLists.back().title.text, QStringLiteral("i18n.api_protocol"));
    EXPECT_EQ(host.actionLists.back().entries.size(), 4u);
    // The loop compares the form with the same preset table the editor reads, so a changed preset
    // would pass there; these two literals pin actual values.
    EXPECT_EQ(voiceServicePresets::of(VoiceProtocol::openAi).asrModel,
              QStringLiteral("gpt-transcribe"));
    EXPECT_EQ(voiceServicePresets::of(VoiceProtocol::doubao).voice,
              QStringLiteral("zh_female_vv_uranus_bigtts"));
}

TEST_F(VoiceServiceEditorStateTest, AnOwnKeyStaysOnlyWhileTheDialectAndAddressStay) {
    VoiceProviderConfig service =
        voiceService(QStringLiteral("v"), QStringLiteral("Mine"), VoiceProtocol::openAi);
    storeVoiceService(service, ownKey);
    {
        auto state = editor(service);
        // The stored key is not loaded into the form. An empty field therefore means "keep the
        // stored one", which the save allows as long as protocol and address are unchanged.
        EXPECT_TRUE(state->form().key.isEmpty());
        state->setName(QStringLiteral("Renamed"));
        EXPECT_EQ(savedAlert(*state), QStringLiteral("<closed>"));
        EXPECT_EQ(stored()[0].name, QStringLiteral("Renamed"));
        EXPECT_EQ(secrets->values[secretEntries::voice(service.id)], ownKey);
    }
    // Takes the renamed record, so that the comparison at the end proves the refused save changed
    // nothing.
    service = stored()[0];
    auto moved = editor(service);
    // With a new address the empty field no longer stands for the stored key: it was entered for
    // the old host, so the user has to type one again.
    moved->setUrl(QStringLiteral("https://speech.example.com/v1"));
    EXPECT_EQ(savedAlert(*moved), QStringLiteral("i18n.enter_the_voice_service_api"));
    EXPECT_EQ(stored()[0], service);
    // Cleared after a refusal, so that the user can correct the form and save again.
    EXPECT_FALSE(moved->saving());
}

TEST_F(VoiceServiceEditorStateTest, ARefusedSaveShowsItsTextAndWritesNothing) {
    // Each row spoils one thing and keeps the rest valid, so the alert can only come from that
    // check. A key of one blank counts as no key because it is trimmed, and the last row is one
    // byte over the limit, as each 'k' takes one byte.
    const struct {
        const char* name;
        VoiceProtocol protocol;
        QString url;
        QString voice;
        QString key;
        QString alert;
    } cases[] = {
        {"empty address", VoiceProtocol::openAi, QString(), QStringLiteral("coral"), ownKey,
         QStringLiteral("i18n.enter_a_valid_api_base")},
        {"blank voice", VoiceProtocol::openAi, QStringLiteral("https://speech.example.com/v1"),
         QStringLiteral("  "), ownKey, QStringLiteral("i18n.enter_a_service_name_model")},
        {"MiMo elsewhere", VoiceProtocol::mimo, QStringLiteral("https://speech.example.com/v1"),
         QStringLiteral("mimo_default"), ownKey,
         QStringLiteral("i18n.use_the_official_xiaomi_mimo")},
        {"Doubao elsewhere", VoiceProtocol::doubao, QStringLiteral("https://speech.example.com"),
         QStringLiteral("v"), ownKey, QStringLiteral("i18n.use_the_official_doubao_speech")},
        {"DeepSeek with another path", VoiceProtocol::deepseek,
         QStringLiteral("https://api.deepseek.com/v2"), QStringLiteral("stella"), ownKey,
         QStringLiteral("i18n.use_the_official_deepseek_voice")},
        {"no key", VoiceProtocol::openAi, QStringLiteral("https://speech.example.com/v1"),
         QStringLiteral("coral"), QStringLiteral(" "),
         QStringLiteral("i18n.enter_the_voice_service_api")},
        {"key with a line feed", VoiceProtocol::openAi,
         QStringLiteral("https://speech.example.com/v1"), QStringLiteral("coral"),
         QStringLiteral("sk-a\nb"), QStringLiteral("i18n.api_key_has_control_characters")},
        {"key too long", VoiceProtocol::openAi, QStringLiteral("https://speech.example.com/v1"),
         QStringLiteral("coral"), QString(maxSecretBytes + 1, QLatin1Char('k')),
         QStringLiteral("i18n.api_key_too_long")},
    };
    for (const auto& c : cases) {
        auto state = editor();
        // The protocol has to come first: choosing it writes the preset over the name, address,
        // voice and key set below.
        state->selectProtocol(c.protocol);
        state->setName(QStringLiteral("Typed"));
        state->setUrl(c.url);
        state->setVoice(c.voice);
        state->setKey(c.key);
        EXPECT_EQ(savedAlert(*state), c.alert) << c.name;
        // The form keeps what was typed, even a refused address, so the user can correct it in
        // place.
        EXPECT_EQ(state->form().url, c.url) << c.name;
        // Together with the empty secrets this shows that the checks run before either half of the
        // save, the record or the key.
        EXPECT_FALSE(settingRow(settingsKeys::voiceProviders)) << c.name;
        EXPECT_TRUE(secrets->values.empty()) << c.name;
    }
}

TEST_F(VoiceServiceEditorStateTest, ChoosingDeepSeekReusesARegisteredDeepSeekKeyAtOnce) {
    // An Anthropic service stands beside the DeepSeek one, so the link below has to be chosen by
    // match and not by being the only candidate.
    addModelService(QStringLiteral("Claude"), QStringLiteral("https://api.anthropic.com/v1"),
                    ApiProtocol::anthropic);
    const qint64 deepSeek = addModelService(QStringLiteral("My DeepSeek"), deepSeekModelUrl);
    auto state = editor();
    // No key source is picked here: the choice of protocol sets the link by itself when a
    // registered service fits.
    state->selectProtocol(VoiceProtocol::deepseek);
    EXPECT_EQ(state->form().textProviderId, deepSeek);
    EXPECT_EQ(state->keySourceLabel(), QStringLiteral("My DeepSeek"));
    // The editor's choice must agree with canReuseVoiceKey, which accepts the DeepSeek service and
    // refuses the Anthropic one.
    for (const ProviderConfig& provider : state->textProviders()) {
        EXPECT_EQ(canReuseVoiceKey(VoiceProtocol::deepseek,
                                   voiceProtocol::officialBaseUrl(VoiceProtocol::deepseek),
                                   provider),
                  provider.id == deepSeek);
    }

    EXPECT_EQ(savedAlert(*state), QStringLiteral("<closed>"));
    const QList<VoiceProviderConfig> saved = stored();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].textProviderId, deepSeek);
    // The link borrows only the key here; the address stays the official one of the voice protocol
    // and is not taken from the model service.
    EXPECT_EQ(saved[0].baseUrl, voiceProtocol::officialBaseUrl(VoiceProtocol::deepseek));
    // A reused key stays with its model service, so no entry is made for the voice service.
    EXPECT_TRUE(secrets->values.count(secretEntries::voice(saved[0].id)) == 0);
}

TEST_F(VoiceServiceEditorStateTest, TheKeySourcesFollowTheDialect) {
    addModelService(QStringLiteral("Compatible"), QStringLiteral("https://llm.example.com/v1"));
    addModelService(QStringLiteral("Claude"), QStringLiteral("https://api.anthropic.com/v1"),
                    ApiProtocol::anthropic);
    addModelService(QStringLiteral("MiMo text"), QStringLiteral("https://api.xiaomimimo.com/v1"));
    addModelService(QStringLiteral("DeepSeek"), deepSeekModelUrl);
    addModelService(QStringLiteral("OpenAI"), QStringLiteral("https://api.openai.com/v1"));
    // The store lists the newest model service first.
    const struct {
        // The OpenAI protocol can borrow from any service that speaks the OpenAI protocol, minus
        // the one at api.openai.com when the vendor is restricted. MiMo and DeepSeek accept only a
        // service at their own vendor, and the Anthropic service fits no row.
        VoiceProtocol protocol;
        bool restricted;
        QStringList names;
    } cases[] = {
        {VoiceProtocol::openAi, false, {"OpenAI", "DeepSeek", "MiMo text", "Compatible"}},
        {VoiceProtocol::openAi, true, {"DeepSeek", "MiMo text", "Compatible"}},
        {VoiceProtocol::mimo, false, {"MiMo text"}},
        {VoiceProtocol::deepseek, false, {"DeepSeek"}},
    };
    for (const auto& c : cases) {
        if (c.restricted) {
            // Nothing in the loop lifts the restriction again, so the unrestricted OpenAI row has
            // to come before the restricted one.
            storefront.restrictVendor();
        }
        auto state = editor();
        state->selectProtocol(c.protocol);
        QStringList names;
        for (const ProviderConfig& candidate : state->keyCandidates()) {
            names.append(candidate.name);
        }
        EXPECT_EQ(names, c.names) << voiceProtocol::name(c.protocol).toStdString() << c.restricted;
    }
}

TEST_F(VoiceServiceEditorStateTest, AReusedOpenAiKeyCopiesItsAddressAndTheOwnKeyCanComeBack) {
    const qint64 model =
        addModelService(QStringLiteral("Compatible"), QStringLiteral("https://llm.example.com/v1"));
    auto state = editor();
    state->selectProtocol(VoiceProtocol::openAi);
    // Entry 0 is always the separate key and the candidates follow it, so 1 is the only model
    // service here.
    host.actionListAnswers = {1};
    await(state->pickKeySource());
    const HostActionList& list = host.actionLists.back();
    EXPECT_EQ(list.title.text, QStringLiteral("i18n.key_source"));
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].label.text, QStringLiteral("i18n.separate_key"));
    EXPECT_EQ(list.entries[1].label.text, QStringLiteral("i18n.reuse_text_provider · Compatible"));
    EXPECT_EQ(state->form().textProviderId, model);
    // Picking a source for an OpenAI service sets the link and copies the address as well, so the
    // borrowed key goes to the host it belongs to.
    EXPECT_EQ(state->form().url, QStringLiteral("https://llm.example.com/v1"));

    // Two picks use these in turn: the first is dismissed without a choice and must leave the link
    // alone, the second goes back to the separate key.
    host.actionListAnswers = {std::nullopt, 0};
    await(state->pickKeySource());
    EXPECT_EQ(state->form().textProviderId, model);
    await(state->pickKeySource());
    EXPECT_FALSE(state->form().textProviderId);
}

TEST_F(VoiceServiceEditorStateTest, ALostModelServiceShowsAsDeletedAndRefusesTheSave) {
    const qint64 model =
        addModelService(QStringLiteral("Compatible"), QStringLiteral("https://llm.example.com/v1"));
    VoiceProviderConfig linked =
        voiceService(QStringLiteral("l"), QStringLiteral("Linked"), VoiceProtocol::openAi);
    linked.baseUrl = QStringLiteral("https://llm.example.com/v1");
    linked.textProviderId = model;
    storeVoiceService(linked, QString());
    // Built directly because editor() waits for the model services, and the state before they
    // arrive is what the next check needs.
    auto state = std::make_unique<VoiceServiceEditorState>(
        linked, VoiceServiceEditorPorts{store(), host, {}, storefront.policy});
    // Until the model services arrive the row cannot name the one reused.
    EXPECT_EQ(state->keySourceLabel(), QStringLiteral("i18n.text_provider_was_deleted"));
    await(state->loadTextProviders());
    EXPECT_EQ(state->keySourceLabel(), QStringLiteral("Compatible"));

    await(store().deleteProvider(model));
    // The label is worked out from the list loaded last, so the deletion shows only after loading
    // again.
    await(state->loadTextProviders());
    EXPECT_EQ(state->keySourceLabel(), QStringLiteral("i18n.text_provider_was_deleted"));
    EXPECT_EQ(savedAlert(*state), QStringLiteral("i18n.the_selected_text_provider_has"));
}

TEST_F(VoiceServiceEditorStateTest,
       AnOldDoubaoRecordThatReusesAKeyCannotBeSavedUntilTheDialectIsChosen) {
    const qint64 model =
        addModelService(QStringLiteral("Compatible"), QStringLiteral("https://llm.example.com/v1"));
    VoiceProviderConfig old =
        voiceService(QStringLiteral("d"), QStringLiteral("Old"), VoiceProtocol::doubao);
    // Doubao cannot borrow a key, so no choice in the editor leads to this link; it can only come
    // in with an existing record.
    old.textProviderId = model;
    auto state = editor(old);
    // No menu opens for Doubao, so the user cannot drop the link this way, and the save below is
    // refused because of it.
    await(state->pickKeySource());
    EXPECT_TRUE(host.actionLists.empty());
    EXPECT_EQ(savedAlert(*state), QStringLiteral("i18n.when_reusing_a_key"));

    // Choosing the protocol that is already set still applies its preset. That clears the link,
    // after which an own key can be typed and saved.
    state->selectProtocol(VoiceProtocol::doubao);
    state->setKey(QStringLiteral("sk-doubao"));
    EXPECT_EQ(savedAlert(*state), QStringLiteral("<closed>"));
    EXPECT_FALSE(stored()[0].textProviderId);
}

TEST_F(VoiceServiceEditorStateTest, TheCatalogRefreshUsesAStoredKeyOnlyWhereItWasSavedFor) {
    const VoiceProviderConfig service =
        voiceService(QStringLiteral("v"), QStringLiteral("Mine"), VoiceProtocol::openAi);
    storeVoiceService(service, ownKey);
    auto state = editor(service);
    // The key field is empty and the address is the saved one, so the refresh falls back to the
    // stored key.
    EXPECT_EQ(refreshKey(*state), ownKey);
    EXPECT_EQ(catalogCalls.back().baseUrl, service.baseUrl);
    EXPECT_EQ(catalogCalls.back().protocol, VoiceProtocol::openAi);

    // A typed key goes before the stored one, and is trimmed as it is for a save.
    state->setKey(QStringLiteral(" sk-typed "));
    EXPECT_EQ(refreshKey(*state), QStringLiteral("sk-typed"));
    state->setKey(QString());
    state->setUrl(QStringLiteral("https://speech.example.com/v1"));
    // The request is still made, but without a key: the stored one is held back from an address it
    // was not saved for.
    EXPECT_EQ(refreshKey(*state), QString());
    state->setUrl(QStringLiteral("ftp://speech.example.com"));
    // The scheme is checked before the catalog port is called, so the message of the exception
    // comes back instead of a key.
    EXPECT_EQ(refreshKey(*state), QStringLiteral("i18n.the_api_url_must_use"));

    const qint64 model =
        addModelService(QStringLiteral("Compatible"), QStringLiteral("https://llm.example.com/v1"),
                        ApiProtocol::openAi, QStringLiteral("sk-borrowed"));
    await(state->loadTextProviders());
    // Picking the model service also replaces the ftp address left by the step above, which is why
    // the next refresh succeeds.
    host.actionListAnswers = {1};
    await(state->pickKeySource());
    ASSERT_EQ(state->form().textProviderId, model);
    EXPECT_EQ(refreshKey(*state), QStringLiteral("sk-borrowed"));
    // Once the address leaves that of the linked service, its key is refused with the same text
    // that a save would show, and no request is made.
    state->setUrl(QStringLiteral("https://elsewhere.example.com/v1"));
    EXPECT_EQ(refreshKey(*state), QStringLiteral("i18n.when_reusing_a_key"));

    state->selectProtocol(VoiceProtocol::doubao);
    // Doubao has no transcription list to fetch, and MiMo, below, has none for voices.
    EXPECT_EQ(refreshKey(*state), QStringLiteral("<no refresh>"));
    state->selectProtocol(VoiceProtocol::mimo);
    EXPECT_FALSE(state->catalogRefresh(VoiceCatalogKind::voice));
}

TEST_F(VoiceServiceEditorStateTest, APickedIdReplacesItsFieldWhileThePageIsShown) {
    auto state = editor();
    // The blanks show that the speech model reaches the example lambda trimmed, as "tts-1".
    state->setTts(QStringLiteral(" tts-1 "));
    host.pageAnswers = {QStringLiteral("picked-voice")};
    await(state->pickCatalog(VoiceCatalogKind::voice));
    const auto* request = host.lastOpened<VoiceCatalogPickerRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->title, QStringLiteral("i18n.choose_voice"));
    EXPECT_EQ(request->initialId, QStringLiteral("mimo_default"));
    EXPECT_EQ(request->examples[0].id, QStringLiteral("mimo2"));
    EXPECT_EQ(exampleTts, QStringList{QStringLiteral("tts-1")});
    // MiMo voices can only be chosen from the examples, so the picker gets no loader; the
    // transcription picker further down does get one.
    EXPECT_FALSE(request->loadOptions);
    EXPECT_EQ(state->form().voice, QStringLiteral("picked-voice"));

    host.pageAnswers = {QStringLiteral("picked-asr")};
    await(state->pickCatalog(VoiceCatalogKind::asr));
    // Fetched again because the pointer from the first pick refers to the earlier request.
    request = host.lastOpened<VoiceCatalogPickerRequest>();
    EXPECT_EQ(request->title, QStringLiteral("i18n.choose_model"));
    ASSERT_TRUE(request->loadOptions);
    EXPECT_EQ(state->form().asr, QStringLiteral("picked-asr"));

    // The answer after the page has gone touches nothing.
    host.holdAnswers = true;
    auto picking = state->pickCatalog(VoiceCatalogKind::tts);
    state.reset();
    EXPECT_TRUE(host.releaseHeld(QStringLiteral("late")));
    await(std::move(picking));
}

TEST_F(VoiceServiceEditorStateTest, AScannedKeyFillsTheKeyFieldOnlyWhereScanningExists) {
    {
        // The block ends this guard before the Android one below begins, so the two never overlap.
        const PlatformGuard desktop(PlatformKind::linuxDesktop);
        auto state = editor();
        await(state->scanKey());
        EXPECT_EQ(host.openedCount<ProviderKeyScanRequest>(), 0);
    }
    const PlatformGuard phone(PlatformKind::android);
    auto state = editor();
    host.pageAnswers = {QStringLiteral("sk-scanned")};
    await(state->scanKey());
    EXPECT_EQ(host.openedCount<ProviderKeyScanRequest>(), 1);
    EXPECT_EQ(state->form().key, QStringLiteral("sk-scanned"));
}

TEST_F(VoiceServiceEditorStateTest, ASecondTapSavesOnceAndAClosedPageStillSaves) {
    auto state = editor();
    state->setKey(ownKey);
    auto first = state->save();
    // One microsecond later a second save would take an id of its own, so if it did run it would
    // show up as a second record instead of overwriting the first.
    clock.advance(1);
    auto second = state->save();
    // The editor goes away while both saves are pending. The first must still write its record,
    // but may not close the page or raise an alert on it.
    state.reset();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(stored().size(), 1);
    EXPECT_TRUE(host.closedWith.empty());
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(VoiceServiceEditorStateTest, DeletingAsksFirstThenRemovesTheServiceItsKeyAndItsChoices) {
    const VoiceProviderConfig service = voiceService(QStringLiteral("v"), QStringLiteral("Mine"));
    storeVoiceService(service, ownKey);
    // A second service shows that the removal touches one record, and gives the speech choice
    // something that must survive.
    storeVoiceService(voiceService(QStringLiteral("w"), QStringLiteral("Other")));
    await(store().saveSetting(settingsKeys::voiceAsrId, service.id));
    await(store().saveSetting(settingsKeys::voiceTtsId, QStringLiteral("w")));
    auto state = editor(service);
    // The first removal is cancelled with 0 and the second confirmed with 1, so a single test
    // covers both buttons.
    host.alertAnswers = {0, 1};
    await(state->remove());
    EXPECT_EQ(stored().size(), 2);
    const HostAlert& confirm = host.alerts[0];
    EXPECT_EQ(confirm.title->text, QStringLiteral("i18n.delete_voice_provider_confirm"));
    ASSERT_EQ(confirm.actions.size(), 2u);
    EXPECT_EQ(confirm.actions[0].label.text, QStringLiteral("i18n.cancel"));
    EXPECT_EQ(confirm.actions[1].label.text, QStringLiteral("i18n.delete"));
    EXPECT_TRUE(confirm.actions[1].destructive);

    await(state->remove());
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].id, QStringLiteral("w"));
    EXPECT_EQ(secrets->values.count(secretEntries::voice(service.id)), 0u);
    // The transcription choice named the removed service and is cleared; the speech choice names
    // "w" and is kept.
    EXPECT_EQ(settingRow(settingsKeys::voiceAsrId), QString());
    EXPECT_EQ(settingRow(settingsKeys::voiceTtsId), QStringLiteral("w"));
    EXPECT_EQ(host.closedWith.size(), 1u);
}

TEST_F(VoiceServiceEditorStateTest, AFailedDeleteShowsTheSaveAlertAndKeepsThePage) {
    const VoiceProviderConfig service = voiceService(QStringLiteral("v"), QStringLiteral("Mine"));
    storeVoiceService(service, ownKey);
    auto state = editor(service);
    // Makes writes to the list of services fail until the test ends. It has to come after
    // storeVoiceService, which needs that same row.
    const RefusedSetting refused(temp, settingsKeys::voiceProviders);
    host.alertAnswers = {1};
    await(state->remove());
    // The first alert is the confirmation, the second reports the failure.
    ASSERT_EQ(host.alerts.size(), 2u);
    EXPECT_EQ(host.alerts[1].title->text, QStringLiteral("i18n.unable_to_save"));
    EXPECT_EQ(host.alerts[1].text.text, QStringLiteral("i18n.check_the_configuration_and_try"));
    EXPECT_TRUE(host.closedWith.empty());
    EXPECT_FALSE(state->saving());
    // The key outlives the failed removal, so the record that is still stored does not lose it.
    EXPECT_EQ(secrets->values[secretEntries::voice(service.id)], ownKey);
}

} // namespace
