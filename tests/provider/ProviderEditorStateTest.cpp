/*
 * Drives the state behind the service editor through its two forms of input, fields and JSON text,
 * and through what a user does with them: validate, fetch models, pick one, scan a key, choose a
 * protocol and save. A fetch takes the typed key or else the stored one, answers from the cache or
 * the loopback server, and opens a picker whose answer goes back into the form or the JSON. Saving
 * writes the service, its key and a matching fetched list, then closes the page. Several tests
 * hold an answer back or destroy the state midway to fix what an unfinished call may still do.
 */
#include "provider/ProviderEditorState.h"

#include "api/ModelApiClient.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/Json.h"
#include "core/ProviderPreset.h"
#include "i18n/I18n.h"
#include "platform/SecretStore.h"
#include "provider/ProviderJsonText.h"

#include "support/Async.h"
#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/HeldAnswers.h"
#include "support/KeychainChatStore.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/ManualClock.h"
#include "support/Pending.h"
#include "support/PlatformGuard.h"
#include "support/RestrictingStorefront.h"
#include "support/SecretService.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using testsupport::LoopbackServer;
using testsupport::Reply;

QString lookedUp(const char* name) {
    // Expected messages go through the same lookup as the shown ones, so the comparisons do not
    // depend on the language in use.
    return T(QString::fromLatin1(name));
}

// A state whose pages, alerts and fetches are the test's: the host records and answers, the
// store is a real file with an in-memory key store, the model service a loopback HTTPS server.
class ProviderEditorStateTest : public testing::Test {
protected:
    ProviderEditorStateTest() {
        // Both are put in place before a service is saved, so keys land in the map the tests
        // inspect and times come from the clock they advance.
        temp.store->setSecretStore(secrets);
        temp.store->setClock(&clock);
    }

    std::unique_ptr<ProviderEditorState> editor(ProviderEditorRequest input = {}) {
        // Each call builds an independent state over the same store, host and clock, so one page
        // can be closed and another opened on what it left behind.
        return std::make_unique<ProviderEditorState>(
            std::move(input), ProviderEditorPorts{*temp.store, host, clock, clients()});
    }
    ModelClientFactory clients() {
        // The factory captures the fixture and must not outlive it. Its clients accept the
        // certificate of the loopback server, without which the HTTPS requests would fail.
        return [this](const ProviderConfig& config, const QString& apiKey) {
            http::HttpClientOptions options;
            options.caCertificatesPem = LoopbackServer::caCertificatePem();
            return std::make_unique<ModelApiClient>(config, apiKey, &attachments, options);
        };
    }
    QString url() const { return QString::fromUtf8(server.url("/v1")); }
    // A service stored with that key (none: without one).
    ProviderConfig stored(std::optional<QString> apiKey = QStringLiteral("sk-stored")) {
        ProviderConfig config{
            0,           QStringLiteral("Mine"), url(), QStringLiteral("m1"), ApiProtocol::openAi,
            std::nullopt};
        // The configuration goes in with id 0 and the store returns the id it assigned. Copying
        // that id back lets an editor opened on this configuration refer to the stored row.
        config.id = await(temp.store->saveProvider(config, std::move(apiKey)));
        return config;
    }
    // A filled form for a new service.
    std::unique_ptr<ProviderEditorState> filled(const QString& apiKey = QStringLiteral("sk-1")) {
        auto state = editor();
        state->setName(QStringLiteral("Svc"));
        state->setBaseUrl(url());
        state->setModel(QStringLiteral("m"));
        state->setKey(apiKey);
        return state;
    }
    void serveModels(QByteArray ids = R"({"data":[{"id":"b"},{"id":"a"}]})") {
        // Queues a single reply, so each expected request needs its own call. The ids are out of
        // order on purpose: the list is expected back as a, b.
        server.enqueue(Reply::json(200, std::move(ids)));
    }
    std::vector<ProviderConfig> providers() { return await(temp.store->providers()); }
    // The one alert's text, which is always an invalid configuration with one OK.
    QString alertText() const {
        // Exactly one alert is expected, so a test that provokes several must clear them in
        // between. The check is not fatal, hence the early return that keeps back() off an empty
        // list.
        EXPECT_EQ(host.alerts.size(), 1u);
        if (host.alerts.empty()) {
            return {};
        }
        const HostAlert& alert = host.alerts.back();
        EXPECT_EQ(alert.title, HostText::key(QStringLiteral("i18n.invalid_configuration")));
        EXPECT_EQ(alert.actions.size(), 1u);
        return alert.text.isKey ? T(alert.text.text) : alert.text.text;
    }

    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    FakePageHost host;
    ManualClock clock;
    QTemporaryDir folder;
    // Built from the folder's path, so the folder has to be declared first.
    AttachmentStore attachments{folder.filePath(QStringLiteral("attachments"))};
    LoopbackServer server{LoopbackServer::Https};
};

TEST_F(ProviderEditorStateTest, InitialValuesComeFromTheConfigThenThePreset) {
    const ProviderPreset claude = *presetById(QStringLiteral("claude"));
    const ProviderPreset deepseek = *presetById(QStringLiteral("deepseek"));
    const ProviderConfig withId{4,
                                QStringLiteral("Mine"),
                                QStringLiteral("https://h/v1"),
                                QStringLiteral("m"),
                                ApiProtocol::anthropic,
                                QStringLiteral("claude")};
    // Matched by its base URL and preset name.
    const ProviderConfig matching{
        5,           T(deepseek.name), deepseek.baseUrl, QStringLiteral("x"), ApiProtocol::openAi,
        std::nullopt};
    const ProviderConfig unmatched{6,
                                   QStringLiteral("Other"),
                                   deepseek.baseUrl,
                                   QStringLiteral("y"),
                                   ApiProtocol::openAi,
                                   std::nullopt};
    struct Case {
        const char* name;
        ProviderEditorRequest input;
        QString name_, baseUrl, model;
        ApiProtocol protocol;
        std::optional<QString> presetId;
    };
    // A configuration wins over a preset passed with it: the third case passes deepseek but
    // expects the claude id stored in the configuration. Without a stored id, base URL and name
    // must both match a preset, so "Other" at deepseek's address gets none.
    const Case cases[] = {
        {"nothing", {}, {}, {}, {}, ApiProtocol::openAi, std::nullopt},
        {"claude preset",
         {claude, std::nullopt},
         T(claude.name),
         claude.baseUrl,
         claude.defaultModel,
         claude.protocol,
         claude.id},
        {"config with a preset id",
         {deepseek, withId},
         withId.name,
         withId.baseUrl,
         withId.model,
         ApiProtocol::anthropic,
         QStringLiteral("claude")},
        {"config matching a preset",
         {std::nullopt, matching},
         matching.name,
         matching.baseUrl,
         matching.model,
         ApiProtocol::openAi,
         deepseek.id},
        {"config matching none",
         {std::nullopt, unmatched},
         unmatched.name,
         unmatched.baseUrl,
         unmatched.model,
         ApiProtocol::openAi,
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto state = editor(c.input);
        EXPECT_EQ(state->name(), c.name_) << c.name;
        EXPECT_EQ(state->baseUrl(), c.baseUrl) << c.name;
        EXPECT_EQ(state->model(), c.model) << c.name;
        EXPECT_EQ(state->protocol(), c.protocol) << c.name;
        EXPECT_EQ(state->presetId(), c.presetId) << c.name;
        EXPECT_EQ(state->editing(), c.input.config.has_value()) << c.name;
        // The key starts empty even when an existing service is edited, so a stored key is not put
        // in the field.
        EXPECT_TRUE(state->key().isEmpty()) << c.name;
        EXPECT_TRUE(state->json().isEmpty()) << c.name;
        EXPECT_FALSE(state->jsonMode()) << c.name;
        EXPECT_FALSE(state->busy()) << c.name;
        EXPECT_TRUE(state->obscureKey()) << c.name;
        EXPECT_FALSE(state->lastFetch()) << c.name;
    }
}

TEST_F(ProviderEditorStateTest, TheJsonTextIsWrittenExactlyAndRoundTrips) {
    // The name is given with blanks around it and must be written trimmed. An empty key is still
    // written as a member, whereas a missing preset id leaves its member out.
    const QString written = providerJsonText::write({QStringLiteral(" A "),
                                                     QStringLiteral("https://h/v1"),
                                                     QStringLiteral("m"),
                                                     {},
                                                     ApiProtocol::anthropic,
                                                     QStringLiteral("claude")});
    EXPECT_EQ(written,
              QStringLiteral("{\n  \"name\": \"A\",\n  \"protocol\": \"anthropic_messages\","
                             "\n  \"baseUrl\": \"https://h/v1\",\n  \"model\": \"m\",\n"
                             "  \"apiKey\": \"\",\n  \"presetId\": \"claude\"\n}"));
    EXPECT_FALSE(providerJsonText::write(
                     {QStringLiteral("A"), {}, {}, {}, ApiProtocol::openAi, std::nullopt})
                     .contains(QStringLiteral("presetId")));

    // Quotes and a backslash need escaping in JSON, so these values show that writing and
    // importing undo each other.
    const QString name = QStringLiteral("Café \"x\"");
    const QString apiKey = QStringLiteral("sk\\back");
    const QString text =
        providerJsonText::write({name, QStringLiteral("https://h/v1"), QStringLiteral("m"), apiKey,
                                 ApiProtocol::openAi, std::nullopt});
    EXPECT_TRUE(text.contains(QStringLiteral("Café"))); // non-ASCII as it is
    const ProviderConfig::Imported back = ProviderConfig::fromImportJson(text);
    EXPECT_EQ(back.config.name, name);
    EXPECT_EQ(back.apiKey, apiKey);
}

TEST_F(ProviderEditorStateTest, OneMemberIsReplacedInPlaceOrAppended) {
    const QString text = QStringLiteral(R"({"name":"n","x":1,"model":"old"})");
    // Replacing keeps the member's position and leaves unknown members such as x alone; a member
    // that is missing is added at the end. Either way the text is laid out afresh.
    EXPECT_EQ(providerJsonText::withMember(text, "model", QStringLiteral("new")),
              QStringLiteral("{\n  \"name\": \"n\",\n  \"x\": 1,\n  \"model\": \"new\"\n}"));
    EXPECT_EQ(providerJsonText::withMember(text, "apiKey", QStringLiteral("k")),
              QStringLiteral("{\n  \"name\": \"n\",\n  \"x\": 1,\n  \"model\": \"old\",\n"
                             "  \"apiKey\": \"k\"\n}"));
    // None is returned unless the text parses to an object: "[1]" and a plain string are valid
    // JSON but have no members.
    for (const char* unusable : {"", "not json", "[1]", "\"text\"", "{\"a\":"}) {
        EXPECT_FALSE(
            providerJsonText::withMember(QString::fromUtf8(unusable), "model", QStringLiteral("m")))
            << unusable;
    }
    // A hundred nested arrays inside the object are refused like unusable text, although the
    // brackets balance.
    QString deep = QStringLiteral("{\"x\":") + QString(100, u'[') + QString(100, u']') + u'}';
    EXPECT_FALSE(providerJsonText::withMember(deep, "model", QStringLiteral("m")));

    struct Case {
        const char* text;
        const char* baseUrl;
    };
    // Reading the address never fails: a wrong type, a non-object, broken text or a missing member
    // gives an empty string.
    for (const Case& c :
         {Case{R"({"baseUrl":"https://h/v1"})", "https://h/v1"}, Case{R"({"baseUrl":5})", ""},
          Case{R"(["https://h/v1"])", ""}, Case{"{", ""}, Case{R"({"name":"n"})", ""}}) {
        EXPECT_EQ(providerJsonText::baseUrlOf(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.baseUrl))
            << c.text;
    }
}

TEST_F(ProviderEditorStateTest, SwitchingModesConvertsAndAFailureKeepsTheMode) {
    auto state = editor({*presetById(QStringLiteral("claude")), std::nullopt});
    state->setName(QStringLiteral("  "));
    state->setBaseUrl(QStringLiteral("ftp://nowhere"));
    // Form to JSON never validates; an empty key is written as "".
    state->switchMode(true);
    EXPECT_TRUE(state->jsonMode());
    EXPECT_TRUE(state->json().contains(QStringLiteral("\"apiKey\": \"\"")));
    EXPECT_TRUE(state->json().contains(QStringLiteral("\"name\": \"\"")));
    EXPECT_TRUE(host.alerts.empty());

    struct Bad {
        const char* json;
        QString message;
    };
    const Bad bad[] = {
        {R"({"name":"n","protocol":"openai_chat","baseUrl":"ftp://h/v1","model":"m"})",
         lookedUp("i18n.the_api_url_must_use")},
        {R"({"name":"n","protocol":"x","baseUrl":"https://h/v1","model":"m"})",
         lookedUp("i18n.unsupported_protocol")},
        {R"({"name":"n","baseUrl":"https://h/v1","model":"m"})",
         lookedUp("i18n.unsupported_protocol")},
        {R"([1])", lookedUp("i18n.the_configuration_must")},
        {R"({"name":5,"protocol":"openai_chat","baseUrl":"https://h/v1","model":"m"})",
         lookedUp("i18n.invalid_configuration_fields")},
        {"{\n  \"name\": ",
         F(QStringLiteral("i18n.invalid_json_at"), {QStringLiteral("2"), QStringLiteral("11")})},
    };
    for (const Bad& b : bad) {
        // alertText expects a single alert, so the one from the previous entry has to go.
        host.alerts.clear();
        state->setJson(QString::fromUtf8(b.json));
        state->switchMode(false);
        EXPECT_TRUE(state->jsonMode()) << b.json;
        EXPECT_EQ(alertText(), b.message) << b.json;
        // The text must survive a failed switch unchanged, or the user would lose what there is to
        // correct.
        EXPECT_EQ(state->json(), QString::fromUtf8(b.json)) << b.json;
    }

    host.alerts.clear();
    // The import cleans the values up: blanks around name and key go, the trailing slashes of the
    // address are cut, and the unknown member x is ignored without an error.
    state->setJson(QStringLiteral(R"({"name":" N ","protocol":"openai_chat",)"
                                  R"("baseUrl":"https://h/v1///","model":"m","apiKey":" k ",)"
                                  R"("presetId":"nope","x":1})"));
    state->switchMode(false);
    EXPECT_FALSE(state->jsonMode());
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_EQ(state->name(), QStringLiteral("N"));
    EXPECT_EQ(state->baseUrl(), QStringLiteral("https://h/v1"));
    EXPECT_EQ(state->key(), QStringLiteral("k"));
    EXPECT_EQ(state->protocol(), ApiProtocol::openAi);
    // A preset id that names no preset is dropped; the page's own stays.
    EXPECT_EQ(state->presetId(), std::optional<QString>(QStringLiteral("claude")));
}

TEST_F(ProviderEditorStateTest, TheFormIsValidatedNameAndModelFirst) {
    const QString blank = QStringLiteral("i18n.service_name_and_model_cannot");
    const QString invalid = QStringLiteral("i18n.enter_a_valid_api_base");
    const QString https = QStringLiteral("i18n.the_api_url_must_use");
    struct Case {
        QString name, model, baseUrl;
        std::optional<QString> failure; // none: valid
        QString normalised = {};
    };
    const Case cases[] = {
        {QStringLiteral("   "), QStringLiteral("m"), QStringLiteral("ftp://x"), blank},
        {QStringLiteral("\uFEFF"), QStringLiteral("m"), QStringLiteral("https://h/v1"), blank},
        {QStringLiteral("n"), QStringLiteral("\u00A0\u00A0"), QStringLiteral("https://h/v1"),
         blank},
        {QStringLiteral("n"), QStringLiteral("m"), QStringLiteral("ftp://h/v1"), https},
        {QStringLiteral("n"), QStringLiteral("m"), QStringLiteral("http://example.com/v1"), https},
        {QStringLiteral("n"), QStringLiteral("m"), QStringLiteral("http://localhost:8080/v1"),
         std::nullopt, QStringLiteral("http://localhost:8080/v1")},
        {QStringLiteral("n"), QStringLiteral("m"), QStringLiteral("https://u:p@h/v1"), invalid},
        {QStringLiteral("n"), QStringLiteral("m"), QStringLiteral("https://h/v1?a=1"), invalid},
        {QStringLiteral("n"), QStringLiteral("m"), QStringLiteral("https://h/v1#f"), invalid},
        {QStringLiteral("n"), QStringLiteral("m"), QStringLiteral(" https://h/v1/// "),
         std::nullopt, QStringLiteral("https://h/v1")},
        {QStringLiteral("n"), QStringLiteral("m"), QStringLiteral("https://h /v1"), invalid},
        {QStringLiteral("n"), QStringLiteral("m"), QStringLiteral("https://h/\x01v1"), invalid},
    };
    for (const Case& c : cases) {
        auto state = editor();
        state->setName(c.name);
        state->setModel(c.model);
        state->setBaseUrl(c.baseUrl);
        state->setKey(QStringLiteral(" sk \t"));
        try {
            const ProviderConfig::Imported value = state->formValue();
            // Reached only if validation succeeded, so an entry that names a failure must not get
            // here; the handler below checks the reverse.
            EXPECT_FALSE(c.failure) << c.baseUrl.toStdString();
            EXPECT_EQ(value.config.baseUrl, c.normalised);
            EXPECT_EQ(value.apiKey, QStringLiteral("sk"));
        } catch (const FormatException& failure) {
            ASSERT_TRUE(c.failure) << c.baseUrl.toStdString();
            EXPECT_EQ(failure.message(), T(*c.failure)) << c.baseUrl.toStdString();
        }
    }
}

TEST_F(ProviderEditorStateTest, ANewServiceNeedsAKeyAndAnEditedOneKeepsItsStoredKey) {
    // A new service has no stored key to fall back on, so saving and fetching each refuse, with a
    // message of their own.
    auto fresh = filled(QString());
    await(fresh->save());
    EXPECT_EQ(alertText(), lookedUp("i18n.enter_an_api_key"));
    host.alerts.clear();
    await(fresh->fetchModels());
    EXPECT_EQ(alertText(), lookedUp("i18n.enter_an_api_key_first"));
    EXPECT_TRUE(providers().empty());
    EXPECT_EQ(fresh->name(), QStringLiteral("Svc")); // the fields keep what was typed
    EXPECT_FALSE(fresh->busy());

    host.alerts.clear();
    const ProviderConfig keyed = stored();
    auto edited = editor({std::nullopt, keyed});
    edited->setName(QStringLiteral("Renamed"));
    serveModels();
    // An empty answer closes the picker without a choice, so the model stays as it was.
    host.pageAnswers.push_back(std::any());
    await(edited->fetchModels());
    ASSERT_EQ(server.requests().size(), 1);
    // The key field was left blank, so the request must carry the key read from the store.
    EXPECT_EQ(server.requests()[0].header("authorization"), QByteArray("Bearer sk-stored"));
    await(edited->save());
    EXPECT_EQ(host.closedWith.size(), 1u);
    EXPECT_EQ(std::any_cast<bool>(host.closedWith.back()), true);
    EXPECT_EQ(providers().front().name, QStringLiteral("Renamed"));
    // Saving with a blank key field renames the service but must not erase its key.
    EXPECT_EQ(await(temp.store->apiKey(keyed.id)), QStringLiteral("sk-stored"));

    host.alerts.clear();
    const qsizetype before = server.requests().size();
    const ProviderConfig keyless = stored(std::nullopt);
    auto noKey = editor({std::nullopt, keyless});
    await(noKey->fetchModels());
    EXPECT_EQ(alertText(), lookedUp("i18n.enter_an_api_key_first"));
    // The missing key is noticed before a request goes out.
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(ProviderEditorStateTest, KeysTheStoreRefusesAreNeitherSavedNorSent) {
    struct Case {
        QString apiKey;
        const char* message;
    };
    const Case cases[] = {
        {QStringLiteral("sk-a\nb"), "i18n.api_key_has_control_characters"},
        {QStringLiteral("sk-a\tb"), "i18n.api_key_has_control_characters"},
        {QStringLiteral("sk-a") + QChar(u'\0') + QStringLiteral("b"),
         "i18n.api_key_has_control_characters"},
        {QString(2561, u'k'), "i18n.api_key_too_long"},
        {QString(1281, u'é'), "i18n.api_key_too_long"}, // 2,562 bytes in UTF-8
    };
    // Both paths have to apply the store's rule: saving, which would write the key, and fetching,
    // which would send it.
    for (const Case& c : cases) {
        auto state = filled(c.apiKey);
        await(state->save());
        EXPECT_EQ(alertText(), lookedUp(c.message)) << c.message;
        host.alerts.clear();
        await(state->fetchModels());
        EXPECT_EQ(alertText(), lookedUp(c.message)) << c.message;
        host.alerts.clear();
        EXPECT_FALSE(state->busy());
    }
    EXPECT_TRUE(providers().empty());
    // Counts write calls, so the refusal must happen before the key store is asked at all.
    EXPECT_EQ(secrets->writes, 0);
    EXPECT_TRUE(server.requests().isEmpty());

    // Blanks around a key are not part of it.
    auto state = filled(QStringLiteral("  sk-trim \n"));
    await(state->save());
    ASSERT_EQ(providers().size(), 1u);
    EXPECT_EQ(await(temp.store->apiKey(providers().front().id)), QStringLiteral("sk-trim"));
}

TEST_F(ProviderEditorStateTest, TheCacheIsShownOnlyForTheStoredEndpointWithTheStoredKey) {
    const ProviderConfig config = stored();
    // The list is cached at one moment and the clock then moves on by 60,000 ms, so the picker's
    // time shows whether its list was cached or just fetched.
    clock.advance(5000);
    await(temp.store->saveModelCache(config,
                                     {QStringLiteral("cached-a"), QStringLiteral("cached-b")}));
    const QDateTime cachedAt = QDateTime::fromMSecsSinceEpoch(clock.nowMs());
    clock.advance(60'000);
    struct Case {
        const char* name;
        std::function<void(ProviderEditorState&)> edit;
        bool fromCache;
    };
    const Case cases[] = {
        {"unchanged", [](ProviderEditorState&) {}, true},
        {"a typed key", [](ProviderEditorState& s) { s.setKey(QStringLiteral("sk-new")); }, false},
        {"the same URL with a slash",
         [this](ProviderEditorState& s) { s.setBaseUrl(url() + QStringLiteral("/")); }, true},
        {"another URL path",
         [this](ProviderEditorState& s) { s.setBaseUrl(QString::fromUtf8(server.url("/v2"))); },
         false},
        {"unchanged in JSON mode", [](ProviderEditorState& s) { s.switchMode(true); }, true},
    };
    // Fixed replies per path rather than queued ones, because some of the cases must send nothing
    // and would leave a queued reply for the next.
    server.route("/v1/models", Reply::json(200, R"({"data":[{"id":"fresh"}]})"));
    server.route("/v2/models", Reply::json(200, R"({"data":[{"id":"fresh"}]})"));
    // All cases share one stored cache. Cases after a real fetch still expect cached-a and
    // cached-b, so a fetch with an unsaved key or address must not overwrite the stored service's
    // list.
    for (const Case& c : cases) {
        const qsizetype before = server.requests().size();
        host.opened.clear();
        auto state = editor({std::nullopt, config});
        c.edit(*state);
        await(state->fetchModels());
        const auto* picker = host.lastOpened<ModelPickerRequest>();
        ASSERT_NE(picker, nullptr) << c.name;
        EXPECT_TRUE(host.alerts.empty()) << c.name;
        if (c.fromCache) {
            EXPECT_EQ(picker->models, QStringList({"cached-a", "cached-b"})) << c.name;
            EXPECT_EQ(picker->fetchedAt, cachedAt) << c.name;
            EXPECT_EQ(server.requests().size(), before) << c.name;
        } else {
            EXPECT_EQ(picker->models, QStringList({"fresh"})) << c.name;
            EXPECT_EQ(picker->fetchedAt, QDateTime::fromMSecsSinceEpoch(clock.nowMs())) << c.name;
            EXPECT_EQ(server.requests().size(), before + 1) << c.name;
        }
        // Even a picker filled from the cache must be able to ask for a new list.
        EXPECT_TRUE(picker->refresh) << c.name;
    }

    // The protocol differs from the stored one: always fetched.
    const qsizetype before = server.requests().size();
    auto anthropic = editor({std::nullopt, config});
    // Entry 1 of the protocol list is Anthropic, while the stored service uses openAi.
    host.actionListAnswers.push_back(1);
    await(anthropic->chooseProtocol());
    ASSERT_EQ(anthropic->protocol(), ApiProtocol::anthropic);
    await(anthropic->fetchModels());
    EXPECT_EQ(host.lastOpened<ModelPickerRequest>()->models, QStringList({"fresh"}));
    EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(ProviderEditorStateTest, AnEmptyListFailsAndKeepsTheLastFetch) {
    auto state = filled();
    serveModels();
    await(state->fetchModels());
    ASSERT_TRUE(state->lastFetch());
    EXPECT_EQ(state->lastFetch()->models, QStringList({"a", "b"}));
    EXPECT_EQ(state->lastFetch()->apiKey, QStringLiteral("sk-1"));

    // A successful reply without models counts as a failure. The key is changed first so that the
    // assertion on sk-1 can tell the earlier fetch from this one.
    server.enqueue(Reply::json(200, R"({"data":[]})"));
    state->setKey(QStringLiteral("sk-2"));
    await(state->fetchModels());
    EXPECT_EQ(alertText(), lookedUp("i18n.the_service_returned_no_usable"));
    EXPECT_EQ(state->lastFetch()->apiKey, QStringLiteral("sk-1"));
    EXPECT_FALSE(state->busy());

    // The picker's refresh is the same fetch.
    host.alerts.clear();
    serveModels(R"({"data":[{"id":"c"}]})");
    await(state->fetchModels());
    serveModels(R"({"data":[{"id":"d"}]})");
    // Called through the request the host recorded, as the picker would do it. The result must
    // also replace the last fetch, since a later save draws on that.
    auto refreshing = host.lastOpened<ModelPickerRequest>()->refresh();
    EXPECT_EQ(await(std::move(refreshing)), QStringList({"d"}));
    EXPECT_EQ(state->lastFetch()->models, QStringList({"d"}));
}

TEST_F(ProviderEditorStateTest, APickerGetsTheListAsTheClientKeptIt) {
    // The list mixes an id with blanks around it, a blank id and m-1 three times, counting the one
    // from the loop, followed by thousands of plain ids.
    QByteArray body = R"({"data":[{"id":" spaced id "},{"id":"m-1"},{"id":"m-1"},{"id":" "})";
    for (int i = 0; i < 5000; ++i) {
        body += ",{\"id\":\"m-" + QByteArray::number(i) + "\"}";
    }
    body += "]}";
    server.route("/v1/models", Reply::json(200, body));
    auto state = filled();
    const ProviderConfig::Imported value = state->formValue();
    // A client used directly, without the page, supplies the expected list. The picker must
    // receive exactly that, so the page may not trim, sort or shorten it further.
    auto bare = clients()(value.config, value.apiKey);
    const QStringList kept = await(bare->fetchModels());
    EXPECT_GE(kept.size(), 5000);
    EXPECT_EQ(kept.count(QStringLiteral("m-1")), 1);
    await(state->fetchModels());
    ASSERT_NE(host.lastOpened<ModelPickerRequest>(), nullptr);
    EXPECT_EQ(host.lastOpened<ModelPickerRequest>()->models, kept);
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(ProviderEditorStateTest,
       AFetchedListBecomesTheNewServicesCacheOnlyForTheSameEndpointAndKey) {
    struct Case {
        const char* name;
        std::function<void(ProviderEditorState&)> change;
        bool cached;
    };
    // A fetched list is only worth keeping for the endpoint and key it came from, so each change
    // between fetching and saving must make the save drop it.
    const Case cases[] = {
        {"same", [](ProviderEditorState&) {}, true},
        {"another key", [](ProviderEditorState& s) { s.setKey(QStringLiteral("sk-other")); },
         false},
        {"another URL",
         [](ProviderEditorState& s) { s.setBaseUrl(QStringLiteral("https://other.example/v1")); },
         false},
        {"another protocol",
         [this](ProviderEditorState& s) {
             host.actionListAnswers.push_back(1);
             await(s.chooseProtocol());
         },
         false},
    };
    // Each pass adds another service to the same store, and front() has to be the one just saved.
    for (const Case& c : cases) {
        auto state = filled();
        serveModels();
        await(state->fetchModels());
        c.change(*state);
        await(state->save());
        ASSERT_EQ(host.closedWith.size(), 1u) << c.name;
        host.closedWith.clear();
        const ProviderConfig saved = providers().front();
        const std::optional<CachedModelList> cache = await(temp.store->cachedModels(saved));
        EXPECT_EQ(cache.has_value(), c.cached) << c.name;
        if (cache) {
            EXPECT_EQ(cache->models, QStringList({"a", "b"})) << c.name;
        }
    }
}

TEST_F(ProviderEditorStateTest, APickedModelLandsInTheModeShownThen) {
    auto state = filled();
    state->switchMode(true);
    // The text carries an extra member x, to show that picking a model replaces only that member's
    // value and keeps the rest in order.
    state->setJson(QStringLiteral(R"({"name":"n","x":1,"protocol":"openai_chat",)"
                                  R"("baseUrl":")") +
                   url() + QStringLiteral(R"(","model":"m","apiKey":"sk-1"})"));
    serveModels();
    host.pageAnswers.push_back(QStringLiteral("b"));
    await(state->fetchModels());
    EXPECT_EQ(state->json(),
              QStringLiteral("{\n  \"name\": \"n\",\n  \"x\": 1,\n  \"protocol\": "
                             "\"openai_chat\",\n  \"baseUrl\": \"") +
                  url() + QStringLiteral("\",\n  \"model\": \"b\",\n  \"apiKey\": \"sk-1\"\n}"));

    // Switched back to the form while the picker was open: the form gets the id.
    serveModels();
    host.holdAnswers = true;
    auto fetching = state->fetchModels();
    // The request has to travel to the loopback server and back before the picker opens, so the
    // test waits for the held answer to appear.
    ASSERT_TRUE(spinUntil([this] { return host.heldCount() == 1; }));
    // The switch happens while the fetch that began in JSON mode is still waiting. Where the id
    // goes must therefore be decided when the answer arrives, not when the fetch began.
    state->switchMode(false);
    ASSERT_FALSE(state->jsonMode());
    host.holdAnswers = false;
    host.releaseHeld(QStringLiteral("a"));
    await(std::move(fetching));
    EXPECT_EQ(state->model(), QStringLiteral("a"));
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(ProviderEditorStateTest, EveryCauseShowsItsMessageAndTheFieldsStay) {
    struct Case {
        const char* name;
        Reply reply;
        QString message;
    };
    // The key contains + and /, which a pattern or URL encoding would treat specially, so
    // redaction has to find it literally.
    const QString echoed = QStringLiteral("sk-echo+key/1");
    // The service's own message is shown after the status, but with the key in it replaced:
    // "Invalid key sk-echo+key/1" becomes "Invalid key " and the redaction word.
    const Case cases[] = {
        {"refused key echoed",
         Reply::json(401, R"({"error":{"message":"Invalid key sk-echo+key/1"}})"),
         F(QStringLiteral("i18n.model_fetch_failed"),
           {QStringLiteral("401"), QStringLiteral("Invalid key ") + lookedUp("i18n.redacted")})},
        {"no JSON", Reply::json(200, "<html>models</html>"),
         lookedUp("i18n.invalid_model_list_enter")},
    };
    for (const Case& c : cases) {
        host.alerts.clear();
        auto state = filled(echoed);
        server.enqueue(c.reply);
        await(state->fetchModels());
        const QString shown = alertText();
        EXPECT_EQ(shown, c.message) << c.name;
        EXPECT_FALSE(shown.contains(echoed)) << c.name;
        EXPECT_EQ(state->key(), echoed) << c.name;
        EXPECT_EQ(state->baseUrl(), url()) << c.name;
        EXPECT_FALSE(state->busy()) << c.name;
    }

    // A store failure shows our own text, never SQLite's nor the file's path.
    host.alerts.clear();
    auto broken = filled();
    // Makes the save fail inside SQLite, whose message would name the missing table.
    temp.query([](SqliteConnection& c) { c.execute("DROP TABLE providers"); });
    await(broken->save());
    EXPECT_EQ(alertText(), lookedUp("i18n.local_data_error"));
    EXPECT_FALSE(broken->busy());
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(ProviderEditorStateTest, AServiceDeletedElsewhereOrBlockedIsNotStored) {
    const ProviderConfig config = stored();
    auto state = editor({std::nullopt, config});
    state->setKey(QStringLiteral("sk-replacement"));
    // Deletes the row behind the open page but leaves its key entry, so the test can tell whether
    // a failed save touched the key.
    temp.query(
        [&](SqliteConnection& c) { c.execute("DELETE FROM providers WHERE id = ?", config.id); });
    const int writes = secrets->writes;
    await(state->save());
    EXPECT_EQ(alertText(), lookedUp("i18n.provider_no_longer_exists"));
    // The missing row must be noticed before the replacement key is written, otherwise the old key
    // would be overwritten for a service that is gone.
    EXPECT_EQ(secrets->writes, writes);
    EXPECT_EQ(await(temp.store->apiKey(config.id)), QStringLiteral("sk-stored"));

    host.alerts.clear();
    const RestrictingStorefront restricted;
    auto blocked = filled();
    // The address is still the loopback server's, so it is the model's name that makes the rule
    // apply.
    blocked->setModel(QStringLiteral("openai/gpt-5"));
    await(blocked->save());
    EXPECT_EQ(alertText(), lookedUp("i18n.openai_storefront_unavailable"));
    EXPECT_TRUE(providers().empty());
}

// A service whose key could not be kept is of no use: nothing stays, so a second save adds one.
TEST_F(ProviderEditorStateTest, AKeyTheStoreRefusesLeavesNoServiceAndARetryStoresOne) {
    auto state = filled(QStringLiteral("sk-kept"));
    // The key store now fails on writing, and its own message is what the alert shows.
    secrets->failWrites = true;
    await(state->save());
    EXPECT_EQ(alertText(), QStringLiteral("key store locked"));
    EXPECT_TRUE(providers().empty());
    EXPECT_FALSE(state->busy());
    EXPECT_TRUE(host.closedWith.empty());

    secrets->failWrites = false;
    host.alerts.clear();
    // The same state saves again, so the failed attempt must have left it usable, neither busy nor
    // tied to a service that was not kept.
    await(state->save());
    ASSERT_EQ(providers().size(), 1u);
    EXPECT_EQ(await(temp.store->apiKey(providers().front().id)), QStringLiteral("sk-kept"));
    EXPECT_EQ(host.closedWith.size(), 1u);
}

TEST_F(ProviderEditorStateTest, ASecondSaveWhileOneRunsIsIgnoredAndAClosedPageIsLeftAlone) {
    auto state = filled();
    auto first = state->save();
    // The first save marks the state busy before it first waits; that is what turns the second
    // call away.
    EXPECT_TRUE(state->busy());
    auto second = state->save();
    await(std::move(second));
    await(std::move(first));
    EXPECT_EQ(providers().size(), 1u);
    EXPECT_EQ(host.closedWith.size(), 1u);

    // Closed during the save: it completes, and nothing is shown or closed.
    host.closedWith.clear();
    auto closing = filled(QStringLiteral("sk-late"));
    closing->setName(QStringLiteral("Late"));
    auto saving = closing->save();
    // Destroys the state while its save is under way. The save must then finish with what it
    // already holds and leave the host alone.
    closing.reset();
    await(std::move(saving));
    // The service from the first half and the late one.
    EXPECT_EQ(providers().size(), 2u);
    EXPECT_TRUE(host.closedWith.empty());
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(ProviderEditorStateTest, ASecondFetchWhileTheStoredKeyIsReadOpensNoSecondPicker) {
    const ProviderConfig config = stored();
    HeldAnswers<std::optional<QString>> held;
    // The read of the stored key now stays open, which stops the first fetch before it has sent
    // anything.
    secrets->heldReads = &held;
    auto state = editor({std::nullopt, config});
    // Two replies and two picker answers are ready, so a second fetch that wrongly ran would
    // complete and show up in the counts below instead of stalling.
    for (int reply = 0; reply < 2; ++reply) {
        serveModels();
        host.pageAnswers.push_back(std::any());
    }
    testsupport::Pending<bool> first(testsupport::ended(state->fetchModels()));
    testsupport::Pending<bool> second(testsupport::ended(state->fetchModels()));
    // Only the first call reached the key store; the second was turned away while the key was
    // being read.
    EXPECT_EQ(held.waiting(), 1u);
    // Further reads are answered directly again, while those already held are released by the
    // loop.
    secrets->heldReads = nullptr;
    while (held.waiting() > 0) {
        held.answer(QStringLiteral("sk-stored"));
    }
    ASSERT_TRUE(spinUntil([&] { return first.done() && second.done(); }));
    EXPECT_EQ(host.openedCount<ModelPickerRequest>(), 1);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ProviderEditorStateTest, AFetchEndingAfterThePageClosedOpensNoPickerButWritesItsCache) {
    const ProviderConfig config = stored();
    // The reply is delayed so that the page can be closed between request and answer.
    server.enqueue(Reply::json(200, R"({"data":[{"id":"late"}]})").delayHead(200));
    auto state = editor({std::nullopt, config});
    auto fetching = state->fetchModels();
    // Waits until the server has the request, so the page closes during the fetch and not before
    // it.
    ASSERT_TRUE(spinUntil([this] { return !server.requests().isEmpty(); }));
    state.reset();
    await(std::move(fetching));
    EXPECT_EQ(host.openedCount<ModelPickerRequest>(), 0);
    EXPECT_TRUE(host.alerts.empty());
    // The list belongs to the stored address and key, so it stays useful after the page has gone
    // and is written all the same.
    const std::optional<CachedModelList> cache = await(temp.store->cachedModels(config));
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->models, QStringList({"late"}));
}

TEST_F(ProviderEditorStateTest, TheProtocolIsChosenFromAListAndChangesNothingElse) {
    auto state = filled();
    host.actionListAnswers.push_back(1);
    await(state->chooseProtocol());
    ASSERT_EQ(host.actionLists.size(), 1u);
    const HostActionList& list = host.actionLists.front();
    EXPECT_EQ(list.title, HostText::key(QStringLiteral("i18n.api_protocol")));
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].label, HostText::key(apiProtocol::label(ApiProtocol::openAi)));
    EXPECT_EQ(list.entries[1].label, HostText::key(apiProtocol::label(ApiProtocol::anthropic)));
    EXPECT_EQ(list.cancel, HostText::key(QStringLiteral("i18n.cancel")));
    EXPECT_EQ(state->protocol(), ApiProtocol::anthropic);
    // Changing the protocol must not reset what was typed in the other fields.
    EXPECT_EQ(state->baseUrl(), url());
    EXPECT_EQ(state->model(), QStringLiteral("m"));
    // A cancelled list gives no index, and the protocol chosen before has to remain.
    host.actionListAnswers.push_back(std::nullopt);
    await(state->chooseProtocol());
    EXPECT_EQ(state->protocol(), ApiProtocol::anthropic);
}

TEST_F(ProviderEditorStateTest, AScannedKeyFillsTheFieldOrTheJsonWhereScanningExists) {
    {
        // The block ends this guard before the macOS one below is created.
        const PlatformGuard desktop(PlatformKind::linuxDesktop);
        auto state = filled(QString());
        host.pageAnswers.push_back(QStringLiteral("sk-scanned"));
        await(state->scanApiKey());
        // On this platform the call returns without opening a scan page, so the queued answer is
        // never taken and has to be cleared below.
        EXPECT_EQ(host.openedCount<ProviderKeyScanRequest>(), 0);
        EXPECT_TRUE(state->key().isEmpty());
    }
    const PlatformGuard macOS(PlatformKind::macOS);
    host.pageAnswers.clear();
    auto state = filled(QString());
    host.pageAnswers.push_back(QStringLiteral("sk-scanned"));
    await(state->scanApiKey());
    EXPECT_EQ(state->key(), QStringLiteral("sk-scanned"));

    state->switchMode(true);
    // In JSON mode the scanned key replaces the member in place: x stays before it and name after
    // it.
    state->setJson(QStringLiteral(R"({"x":1,"apiKey":"old","name":"n"})"));
    host.pageAnswers.push_back(QStringLiteral("sk-json"));
    await(state->scanApiKey());
    EXPECT_EQ(state->json(), QStringLiteral("{\n  \"x\": 1,\n  \"apiKey\": \"sk-json\",\n  "
                                            "\"name\": \"n\"\n}"));

    // Broken text has no member to replace, so the scanned key is dropped, an alert asks for the
    // text to be fixed first, and the text stays as typed.
    state->setJson(QStringLiteral("[1, 2"));
    host.pageAnswers.push_back(QStringLiteral("sk-lost"));
    await(state->scanApiKey());
    EXPECT_EQ(alertText(), lookedUp("i18n.fix_the_configuration_json_before"));
    EXPECT_EQ(state->json(), QStringLiteral("[1, 2"));
    // Three scans on macOS: into the form, into usable JSON and into broken JSON. The last still
    // opens the scanner, so the text is judged after the scan.
    EXPECT_EQ(host.openedCount<ProviderKeyScanRequest>(), 3);
}

// The real key store: a service saved through the page keeps its key in the Secret Service,
// and neither the database, its journal nor the log holds it.
using ProviderEditorKeychain = KeychainChatStoreTest;

TEST_F(ProviderEditorKeychain, ANewServicesKeyGoesToTheSecretServiceOnly) {
    // The fixed prefix is what the searches below look for; the random part makes the key unique
    // to this run.
    const QString apiKey =
        QStringLiteral("sk-editor-") + QUuid::createUuid().toString(QUuid::Id128);
    FakePageHost host;
    ManualClock clock;
    testsupport::LogCapture log;
    // The client factory is left empty, since saving needs no request to the model service.
    ProviderEditorState state({}, {*temp.store, host, clock, {}});
    state.setName(QStringLiteral("Keyed"));
    state.setBaseUrl(QStringLiteral("https://api.example.com/v1"));
    state.setModel(QStringLiteral("m"));
    state.setKey(apiKey);
    await(state.save());
    ASSERT_EQ(host.closedWith.size(), 1u);
    const qint64 id = await(temp.store->providers()).front().id;
    EXPECT_TRUE(testsupport::secretToolSearch(serviceName, secretEntries::provider(id))
                    .contains(secretEntries::provider(id)));
    // The database itself and its write-ahead journal, where recent writes may still sit. A
    // journal that does not exist is skipped, as there is nothing in it to find.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(temp.databasePath() + suffix);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        // Checked without printing either side, so a failure never shows the key.
        EXPECT_FALSE(file.readAll().contains("sk-editor-")) << suffix.toStdString();
    }
    EXPECT_FALSE(log.text().contains(QStringLiteral("sk-editor-")));
    // The entry lives in the real Secret Service and would outlast the temporary database, so it
    // is removed here.
    await(keychain->remove(secretEntries::provider(id)));
}

} // namespace
