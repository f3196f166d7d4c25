/*
 * Drives the search service editor without a real page: the tests fill in the form, queue the
 * answers a fake host gives to sheets and alerts, await an action and then check the form, the
 * store, the fake secrets and what the host was asked. Answers must be queued before the action
 * that asks for them. The fixture's client factory notes the record of each client it makes, and
 * real clients search against a local HTTPS server. Saving and testing both start from the form,
 * first as a checked record and then as a key, which is typed, stored or borrowed from a model
 * service.
 */
#include "search/SearchServiceEditorState.h"

#include "core/ServiceIds.h"
#include "core/SettingsKeys.h"
#include "platform/SecretStore.h"
#include "search/SearchClient.h"

#include "support/Async.h"
#include "support/FakeClipboard.h"
#include "support/FakePageHost.h"
#include "support/LoopbackServer.h"
#include "support/SpinUntil.h"
#include "support/WatchedChatStore.h"

#include <gtest/gtest.h>

#include <memory>

using testsupport::LoopbackServer;
using testsupport::Reply;

namespace {

const QString tavilyEndpoint = QStringLiteral("https://api.tavily.com/search");
const QString storedKey = QStringLiteral("tvly-stored");

// Count, detail and range all differ from a new form's 5, off and any time, so a form that ignored
// the record would be noticed. The id is a parameter because one test needs it to equal the
// clock's value.
SearchProviderConfig ownService(const char* id = "7") {
    SearchProviderConfig config;
    config.id = QString::fromLatin1(id);
    config.name = QStringLiteral("Mine");
    config.service = SearchService::tavily;
    config.endpoint = tavilyEndpoint;
    config.maxResults = 10;
    config.detailed = true;
    config.timeRange = SearchTimeRange::week;
    return config;
}

class SearchServiceEditorStateTest : public WatchedChatStoreTest {
protected:
    std::unique_ptr<SearchServiceEditorState>
    editor(std::optional<SearchProviderConfig> config = std::nullopt) {
        // The record is noted before it is moved into the client, and an empty madeFor later
        // proves that no client was made. options is read at this moment, so a test can change the
        // time limit up to the point where the search starts.
        SearchClientFactory clients = [this](SearchProviderConfig record, QString key) {
            madeFor.append(record);
            return std::make_unique<SearchClient>(std::move(record), std::move(key), options);
        };
        return std::make_unique<SearchServiceEditorState>(std::move(config), store(), host,
                                                          clipboard, std::move(clients));
    }
    // Returns the id the store gave the model service, which linkedTo needs to build the matching
    // search record.
    qint64 addModel(const char* baseUrl) {
        ProviderConfig model{0,
                             QStringLiteral("My DeepSeek"),
                             QString::fromLatin1(baseUrl),
                             QStringLiteral("deepseek-chat"),
                             ApiProtocol::openAi,
                             std::nullopt};
        return await(store().saveProvider(model, QStringLiteral("sk-model")));
    }
    // Builds by hand the record the store derives from a model service: model 3 gives the id
    // text_3. textProviderId names the model whose key is borrowed, so the record itself carries
    // none.
    SearchProviderConfig linkedTo(qint64 model) {
        SearchProviderConfig config;
        config.id = QStringLiteral("text_") + QString::number(model);
        config.name = QStringLiteral("My DeepSeek");
        config.service = SearchService::deepseek;
        config.endpoint = searchService::deepSeekSearchEndpoint();
        config.textProviderId = model;
        return config;
    }
    void storeOwnService() {
        await(store().saveSearchProvider(ownService(), storedKey));
        // Drops what the setup itself recorded, so that only changes made by the test remain.
        changes->clear();
    }
    // The text of the one alert shown, or "<none>".
    QString alertText() const {
        // The last alert is read, so in a loop a case that raised none would show the text of the
        // case before it.
        return host.alerts.empty() ? QStringLiteral("<none>") : host.alerts.back().text.text;
    }
    // Turns both outcomes into one string that can be compared. An accepted key gets a prefix, so
    // k reads key:k and cannot be taken for a refusal's message. Only FormatException is turned
    // into text; other exceptions reach the test and fail it.
    QString failureOf(QCoro::Task<QString> task) {
        try {
            return QStringLiteral("key:") + await(std::move(task));
        } catch (const FormatException& error) {
            return error.message();
        }
    }
    // The key the editor would use, or the message of its refusal.
    QString resolvedKey(SearchServiceEditorState& state) {
        // Works on a copy of the form and runs the two steps in their fixed order: the record is
        // built first because the key lookup takes it. A refused record therefore ends in the
        // outer catch, and a refused key inside failureOf.
        const SearchServiceForm form = state.fields().form;
        try {
            const SearchProviderConfig record =
                await(SearchServiceEditorState::record(store(), state.config(), form));
            return failureOf(
                SearchServiceEditorState::apiKey(store(), state.config(), form, record));
        } catch (const FormatException& error) {
            return error.message();
        }
    }
    // Call this after chooseService: a change of kind puts back the default endpoint and empties
    // the key, which would undo both lines.
    void serveAt(LoopbackServer& server, SearchServiceEditorState& state) {
        state.setEndpoint(QString::fromLatin1(server.url("/search")));
        state.setKeyField(QStringLiteral("sk-live-123"));
    }
    // Looks for the row of services and for a secret of any kind, so it suits only tests whose
    // setup stores no key.
    bool nothingStored() {
        return !settingRow(settingsKeys::searchProviders) && secrets->values.empty();
    }

    FakePageHost host;
    FakeClipboard clipboard;
    // The client is given the loopback server's certificate authority, so its HTTPS connections
    // can be verified as they would be with a public server.
    SearchClientOptions options{
        .http = {.timeouts = {}, .caCertificatesPem = LoopbackServer::caCertificatePem()}};
    QList<SearchProviderConfig> madeFor;
};

TEST_F(SearchServiceEditorStateTest, ANewServiceStartsAsBochaAndAnEditedOneFromItsRecord) {
    auto added = editor();
    const SearchServiceForm& fresh = added->fields().form;
    EXPECT_EQ(fresh.service, SearchService::bocha);
    EXPECT_EQ(fresh.name, QStringLiteral("i18n.bocha"));
    EXPECT_EQ(fresh.endpoint, searchService::defaultEndpoint(SearchService::bocha));
    EXPECT_EQ(fresh.count, 5);
    EXPECT_FALSE(fresh.detailed);
    EXPECT_EQ(fresh.range, SearchTimeRange::any);
    EXPECT_TRUE(fresh.keyField.isEmpty());
    EXPECT_TRUE(added->adding());
    EXPECT_TRUE(added->fields().obscureKey);

    auto edited = editor(ownService());
    const SearchServiceForm& form = edited->fields().form;
    EXPECT_EQ(form.service, SearchService::tavily);
    EXPECT_EQ(form.name, QStringLiteral("Mine"));
    EXPECT_EQ(form.endpoint, tavilyEndpoint);
    EXPECT_EQ(form.count, 10);
    EXPECT_TRUE(form.detailed);
    EXPECT_EQ(form.range, SearchTimeRange::week);
    EXPECT_FALSE(edited->adding());
    EXPECT_FALSE(edited->linked());
}

// A new kind brings its own endpoint, empties the key and turns detail off, while the count and
// range stay. The name follows the kind only as long as the user has not typed one.
TEST_F(SearchServiceEditorStateTest, ChangingTheKindResetsTheServiceFields) {
    struct Case {
        const char* name;
        bool typedName;
        int kind; // index in the kinds sheet
        QString expectedName;
    } cases[] = {
        {"the label follows the kind", false, 1, QStringLiteral("Tavily")},
        {"a typed name stays", true, 2, QStringLiteral("Search at work")},
        {"back to bocha", false, 0, QStringLiteral("i18n.bocha")},
    };
    for (const Case& c : cases) {
        auto state = editor();
        // A new form already is Bocha, and choosing the kind it has changes nothing. This case
        // moves to DeepSeek at index 3 first, so that going back to 0 is a real change.
        if (c.kind == 0) {
            host.actionListAnswers = {3};
            await(state->chooseService());
        }
        if (c.typedName) {
            state->setName(QStringLiteral("Search at work"));
        }
        state->setKeyField(QStringLiteral("k"));
        state->setDetailed(true);
        // Index 2 of the count sheet is 10 and index 4 of the range sheet is the past year. Both
        // differ from a new form's values, so a reset would show up in the checks below.
        host.actionListAnswers = {2};
        await(state->chooseCount());
        host.actionListAnswers = {4};
        await(state->chooseRange());
        host.actionListAnswers = {c.kind};
        await(state->chooseService());
        const SearchServiceForm& form = state->fields().form;
        EXPECT_EQ(form.service, searchService::all[std::size_t(c.kind)]) << c.name;
        EXPECT_EQ(form.name, c.expectedName) << c.name;
        EXPECT_EQ(form.endpoint, searchService::defaultEndpoint(form.service)) << c.name;
        EXPECT_TRUE(form.keyField.isEmpty()) << c.name;
        EXPECT_FALSE(form.detailed) << c.name;
        EXPECT_EQ(form.count, 10) << c.name;
        EXPECT_EQ(form.range, SearchTimeRange::year) << c.name;
    }
    // chooseService runs last in each case, so the last sheet shown is the one with the kinds.
    const HostActionList& kinds = host.actionLists.back();
    EXPECT_EQ(kinds.title, HostText::key(QStringLiteral("i18n.search_provider")));
    ASSERT_EQ(kinds.entries.size(), 4u);
    EXPECT_EQ(kinds.entries[3].label, HostText::key(QStringLiteral("DeepSeek")));
}

TEST_F(SearchServiceEditorStateTest, ChoosingTheSameKindOrCancellingChangesNothing) {
    auto state = editor();
    state->setKeyField(QStringLiteral("k"));
    // Index 0 is the kind the form already has, and the empty optional is a cancelled sheet. The
    // key field is the witness, because a real change of kind would empty it.
    for (const std::optional<int> answer : {std::optional<int>(0), std::optional<int>()}) {
        host.actionListAnswers = {answer};
        await(state->chooseService());
        EXPECT_EQ(state->fields().form.keyField, QStringLiteral("k"));
    }
}

// An empty field falls back on the stored key only while the endpoint is the saved one. After a
// change the key has to be typed again, so the old key is not sent to an address it was not
// entered for.
TEST_F(SearchServiceEditorStateTest, TheKeyComesFromTheFieldOrFromAnUnchangedStoredService) {
    storeOwnService();
    // Blanks, tabs and line breaks at both ends are trimmed before the key is checked, so a tab,
    // new and a blank give new. A tab or line break left inside refuses the key.
    struct Case {
        const char* name;
        bool editing;
        QString typed;
        QString endpoint; // empty: unchanged
        QString expected;
    } cases[] = {
        {"new and empty", false, QString(), QString(),
         QStringLiteral("i18n.enter_the_search_api_key")},
        {"editing, same kind and endpoint", true, QString(), QString(),
         QStringLiteral("key:") + storedKey},
        {"editing after the endpoint changed", true, QString(),
         QStringLiteral("https://proxy.example.com/search"),
         QStringLiteral("i18n.enter_the_search_api_key")},
        {"a tab inside", false, QStringLiteral("a\tb"), QString(),
         QStringLiteral("i18n.api_keys_cannot_contain_line")},
        {"a line break inside", true, QStringLiteral("a\nb"), QString(),
         QStringLiteral("i18n.api_keys_cannot_contain_line")},
        {"blanks and breaks around", false, QStringLiteral("  k \n"), QString(),
         QStringLiteral("key:k")},
        {"typed while editing wins", true, QStringLiteral("\tnew "), QString(),
         QStringLiteral("key:new")},
    };
    for (const Case& c : cases) {
        auto state = c.editing ? editor(ownService()) : editor();
        // A new form is moved to Tavily, the kind of the stored service. That service is there in
        // these cases too, yet the empty field is refused because the form does not edit it.
        if (!c.editing) {
            host.actionListAnswers = {1};
            await(state->chooseService());
        }
        state->setKeyField(c.typed);
        if (!c.endpoint.isEmpty()) {
            state->setEndpoint(c.endpoint);
        }
        EXPECT_EQ(resolvedKey(*state), c.expected) << c.name;
    }
}

// The first case breaks two rules at once, with a blank name and a plain http address, and expects
// the message about the name, which fixes the order. The others have a good name and show that the
// endpoint must use https and carry no user, query or fragment.
TEST_F(SearchServiceEditorStateTest, RecordsAreCheckedNameFirstThenEndpoint) {
    struct Case {
        QString name;
        QString endpoint;
        QString expected;
    } cases[] = {
        {QStringLiteral(" \t "), QStringLiteral("http://example.com"),
         QStringLiteral("i18n.enter_a_service_name")},
        {QStringLiteral("S"), QStringLiteral("http://example.com/search"),
         QStringLiteral("i18n.the_api_url_must_use")},
        {QStringLiteral("S"), QStringLiteral("https://user@example.com"),
         QStringLiteral("i18n.enter_a_valid_api_base")},
        {QStringLiteral("S"), QStringLiteral("https://example.com/s?q=1"),
         QStringLiteral("i18n.enter_a_valid_api_base")},
        {QStringLiteral("S"), QStringLiteral("https://example.com/s#top"),
         QStringLiteral("i18n.enter_a_valid_api_base")},
    };
    for (const Case& c : cases) {
        auto state = editor();
        state->setName(c.name);
        state->setEndpoint(c.endpoint);
        state->setKeyField(QStringLiteral("k"));
        await(state->save());
        EXPECT_EQ(alertText(), c.expected) << c.endpoint.toStdString();
        // A refused save has to clear busy again, because a busy editor ignores further saves,
        // tests and deletions.
        EXPECT_FALSE(state->fields().busy);
    }
    // One check after the loop is enough, since a write by any of the cases would still be there.
    EXPECT_TRUE(nothingStored());
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(SearchServiceEditorStateTest, ANewServiceIsSavedWithAFreshIdItsKeyAndBecomesTheDefault) {
    // An empty id is how the settings store no default. Starting from it, the id found in this row
    // at the end can only come from the save.
    await(store().saveSetting(settingsKeys::searchProviderId, QString()));
    auto state = editor();
    // The blanks around the name and the key and the three slashes at the end of the endpoint are
    // cut off before the record is stored.
    state->setName(QStringLiteral("  Work  "));
    state->setEndpoint(QStringLiteral("https://api.bochaai.com/v1/web-search///"));
    state->setKeyField(QStringLiteral(" sk-bocha "));
    await(state->save());
    // A fresh id is the clock's time in microseconds. Reading the clock after the save gives the
    // same number only because the fixture's clock stands still in between.
    const QString id = QString::number(clock.nowUs());
    const auto saved = await(store().searchProviders());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].id, id);
    EXPECT_EQ(saved[0].name, QStringLiteral("Work"));
    EXPECT_EQ(saved[0].endpoint, QStringLiteral("https://api.bochaai.com/v1/web-search"));
    EXPECT_EQ(secrets->values[secretEntries::search(id)], QStringLiteral("sk-bocha"));
    EXPECT_EQ(settingRow(settingsKeys::searchProviderId), id);
    ASSERT_EQ(host.closedWith.size(), 1u);
    // The page closes without a result, as the new service can be read from the store.
    EXPECT_FALSE(host.closedWith[0].has_value());
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(SearchServiceEditorStateTest, AFreshIdNeverTakesAStoredOne) {
    // The search for a free id counts up from the wished number: 5 and 6 are taken, so the gap at
    // 7 is used although 8 is taken as well.
    EXPECT_EQ(serviceIds::fresh(5, {}), QStringLiteral("5"));
    EXPECT_EQ(serviceIds::fresh(5, {"5", "6", "8"}), QStringLiteral("7"));
    // The clock went back to the moment an earlier service was made.
    await(store().saveSearchProvider(ownService(QByteArray::number(clock.nowUs()).constData()),
                                     storedKey));
    // The clock still shows the stored service's id, so the new one has to take the next
    // microsecond. Sharing the id would also share the secret entry and overwrite the earlier key.
    auto state = editor();
    state->setKeyField(QStringLiteral("sk-new"));
    await(state->save());
    const auto saved = await(store().searchProviders());
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[1].id, QString::number(clock.nowUs() + 1));
    EXPECT_EQ(secrets->values[secretEntries::search(saved[0].id)], storedKey);
}

TEST_F(SearchServiceEditorStateTest, TheStoreChecksComeLastAndItsFailuresShow) {
    storeOwnService();
    // The first key has 2561 characters and is refused as too long. The second is acceptable, but
    // the secret store is made to fail while writing it.
    struct Case {
        QString key;
        bool secretsFail;
        QString expected;
    } cases[] = {
        {QString(2561, QLatin1Char('k')), false, QStringLiteral("i18n.api_key_too_long")},
        {QStringLiteral("sk-ok"), true, QStringLiteral("i18n.could_not_save_search_settings")},
    };
    for (const Case& c : cases) {
        // Set anew for each case, and only after storeOwnService, whose own key has to be written
        // without a failure.
        secrets->failWrites = c.secretsFail;
        auto state = editor(ownService());
        state->setKeyField(c.key);
        await(state->save());
        EXPECT_EQ(alertText(), c.expected);
        EXPECT_EQ(host.alerts.back().title, HostText::key(QStringLiteral("i18n.hint")));
        EXPECT_FALSE(state->fields().busy);
    }
    // Neither failure may replace or remove the key saved before, or the service would lose a
    // working key to a save that did not happen.
    EXPECT_EQ(secrets->values[secretEntries::search(QStringLiteral("7"))], storedKey);
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(SearchServiceEditorStateTest, ALinkedServiceShowsItsModelServiceAndBorrowsItsKey) {
    const qint64 model = addModel("https://api.deepseek.com");
    auto state = editor(linkedTo(model));
    EXPECT_TRUE(state->linked());
    // Making the editor does not read the model service's name. It stays unset until
    // loadTextProviderName has been awaited.
    EXPECT_FALSE(state->fields().textProviderName);
    await(state->loadTextProviderName());
    EXPECT_EQ(state->fields().textProviderName, QStringLiteral("My DeepSeek"));
    // Nothing was typed and the linked service has no entry of its own, so this key can only be
    // the model service's.
    EXPECT_EQ(resolvedKey(*state), QStringLiteral("key:sk-model"));
    // No kind choice for a linked service.
    await(state->chooseService());
    EXPECT_TRUE(host.actionLists.empty());
    // The save succeeds without a typed key and writes no entry for the linked id, so there is no
    // second copy that could fall behind when the model's key changes.
    await(state->save());
    EXPECT_EQ(host.closedWith.size(), 1u);
    EXPECT_FALSE(secrets->values.contains(secretEntries::search(linkedTo(model).id)));
}

TEST_F(SearchServiceEditorStateTest, ALinkedServiceWhoseModelServiceWentCannotSaveOrTest) {
    const qint64 model = addModel("https://api.deepseek.com");
    auto state = editor(linkedTo(model));
    // The editor keeps the linked record it was made with, so it learns that the model service is
    // gone only when it asks the store for the name or the key.
    await(store().deleteProvider(model));
    await(state->loadTextProviderName());
    EXPECT_FALSE(state->fields().textProviderName);
    await(state->save());
    EXPECT_EQ(alertText(), QStringLiteral("i18n.search_text_key_unavailable"));
    await(state->test());
    EXPECT_EQ(alertText(), QStringLiteral("i18n.search_text_key_unavailable"));
    // The key is looked up before a client is made, so a test without a key never gets as far as
    // the network.
    EXPECT_TRUE(madeFor.isEmpty());
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(SearchServiceEditorStateTest, TheTestSearchesOnceWithEveryKindAndStoresNothing) {
    // One reply for each index of the kinds sheet, in that kind's own layout. Bocha nests its
    // results under data.webPages.value, the others list them under results, and the text field is
    // summary, content, text and summary in turn.
    const char* answers[] = {
        R"({"code":200,"data":{"webPages":{"value":[{"url":"https://a.example/","name":"A","summary":"s"}]}}})",
        R"({"results":[{"url":"https://a.example/","title":"A","content":"s"}]})",
        R"({"results":[{"url":"https://a.example/","title":"A","text":"s"}]})",
        R"({"results":[{"url":"https://a.example/","title":"A","summary":"s"}]})",
    };
    for (int kind = 0; kind < 4; ++kind) {
        LoopbackServer server(LoopbackServer::Https);
        server.enqueue(Reply::json(200, answers[kind]));
        auto state = editor();
        host.actionListAnswers = {kind};
        await(state->chooseService());
        serveAt(server, *state);
        await(state->test());
        // One reply is queued and one request is allowed, so a second search or a retry would fail
        // here.
        ASSERT_EQ(server.requests().size(), 1) << kind;
        // Only the opening quote and the first word are matched, which leaves open how the string
        // goes on.
        EXPECT_TRUE(server.requests()[0].body.contains("\"news")) << kind;
        EXPECT_EQ(host.alerts.back().title, HostText::key(QStringLiteral("i18n.test_search")));
        EXPECT_EQ(alertText(), QStringLiteral("i18n.search_succeeded_the_configuration_works"));
        EXPECT_FALSE(state->fields().busy);
        EXPECT_FALSE(state->testRunning());
    }
    EXPECT_TRUE(nothingStored());
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(SearchServiceEditorStateTest, TestFailuresShowTheSearchMessageWithoutTheKey) {
    // The first and the last reply contain the typed key, one in a refusal and one in a result.
    // The alert must therefore be a fixed message and not text taken from the reply.
    struct Case {
        const char* name;
        Reply reply;
        int overallTimeoutMs;
        QString expected;
    } cases[] = {
        {"a refusal echoing the key", Reply::json(401, R"({"error":"bad key sk-live-123"})"),
         30'000, QStringLiteral("i18n.search_http_failed")},
        {"a stall past the limit", Reply().sendHead().stall(), 300,
         QStringLiteral("i18n.web_search_timed_out_try")},
        {"a reset", Reply().reset(), 30'000, QStringLiteral("i18n.could_not_connect")},
        {"results holding the key",
         Reply::json(
             200,
             R"({"results":[{"url":"https://a.example/","title":"sk-live-123","content":"sk-live-123"}]})"),
         30'000, QStringLiteral("i18n.search_succeeded_the_configuration_works")},
    };
    for (Case& c : cases) {
        LoopbackServer server(LoopbackServer::Https);
        server.enqueue(c.reply);
        // Has to be set before the test makes its client. The stall gets 300 ms so that the limit
        // ends it soon, while the other cases get 30 seconds so that the limit does not hide their
        // own outcome.
        options.overallTimeoutMs = c.overallTimeoutMs;
        auto state = editor();
        host.actionListAnswers = {1};
        await(state->chooseService());
        serveAt(server, *state);
        await(state->test());
        EXPECT_EQ(alertText(), c.expected) << c.name;
        EXPECT_FALSE(alertText().contains(QStringLiteral("sk-live"))) << c.name;
        EXPECT_FALSE(state->fields().busy) << c.name;
    }
    EXPECT_TRUE(nothingStored());
}

TEST_F(SearchServiceEditorStateTest, LeavingDuringATestCancelsItAndShowsNothing) {
    LoopbackServer server(LoopbackServer::Https);
    server.enqueue(Reply().sendHead().stall());
    auto state = editor();
    host.actionListAnswers = {1};
    await(state->chooseService());
    serveAt(server, *state);
    // The task is kept and not awaited, so that the page can go away while the search is still
    // under way.
    auto testing = state->test();
    ASSERT_TRUE(spinUntil([&] { return state->testRunning(); }));
    // Waits until the request has arrived, because leaving earlier would only show that a search
    // can be stopped before it starts.
    ASSERT_TRUE(spinUntil([&] { return !server.requests().isEmpty(); }));
    // Destroys the state while its task is suspended. The task still has to finish, or the await
    // below would never return.
    state.reset();
    await(std::move(testing));
    // The server sees its peer leave, which shows that the connection was really closed and the
    // answer not merely ignored.
    ASSERT_TRUE(spinUntil([&] { return server.peersLeftDuringStall() == 1; }));
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(SearchServiceEditorStateTest, SaveTestAndDeleteNeverOverlap) {
    storeOwnService();
    auto state = editor(ownService());
    // The save is started but not awaited, so the calls below meet a busy editor. They must return
    // without making a client, storing anything or showing an alert.
    auto saving = state->save();
    EXPECT_TRUE(state->fields().busy);
    await(state->test());
    await(state->save());
    // Answer 1 would confirm the deletion, so if remove did ask, the service would be gone at the
    // end.
    host.alertAnswers = {1};
    await(state->remove());
    await(std::move(saving));
    EXPECT_TRUE(madeFor.isEmpty());
    EXPECT_TRUE(host.alerts.empty());
    // The single close belongs to the first save; a second save that went through would have
    // closed the page again.
    EXPECT_EQ(host.closedWith.size(), 1u);
    EXPECT_EQ(await(store().searchProviders()).size(), 1);
}

TEST_F(SearchServiceEditorStateTest, ASaveOrDeleteOutlivesThePageSilently) {
    storeOwnService();
    {
        auto state = editor(ownService());
        state->setName(QStringLiteral("Renamed"));
        // The page goes away with the save still pending. The write must complete all the same, or
        // a change the user asked for would be lost.
        auto saving = state->save();
        state.reset();
        await(std::move(saving));
    }
    EXPECT_EQ(await(store().searchProviders())[0].name, QStringLiteral("Renamed"));

    // Holding the answer keeps the confirmation open. The test can then give answer 1, delete, and
    // drop the state before the deletion has been awaited.
    host.holdAnswers = true;
    auto state = editor(ownService());
    auto deleting = state->remove();
    ASSERT_TRUE(host.releaseHeld(1));
    state.reset();
    await(std::move(deleting));
    EXPECT_TRUE(await(store().searchProviders()).isEmpty());
    EXPECT_FALSE(secrets->values.contains(secretEntries::search(QStringLiteral("7"))));
    // Covers both halves: once the state is gone, neither the save nor the deletion may ask the
    // host to close a page.
    EXPECT_TRUE(host.closedWith.empty());
    EXPECT_EQ(host.alerts.size(), 1u); // the confirmation only
}

TEST_F(SearchServiceEditorStateTest, DeletingAsksFirstAndClearsTheDefault) {
    storeOwnService();
    await(store().saveSetting(settingsKeys::searchEnabled, QStringLiteral("1")));
    auto state = editor(ownService());
    // Answer 0 leaves the service alone, and answer 1 is the destructive action that deletes it.
    host.alertAnswers = {0};
    await(state->remove());
    EXPECT_EQ(await(store().searchProviders()).size(), 1);
    // The reference points into the host's list of alerts, so it is used only before the next
    // remove adds another one.
    const HostAlert& confirm = host.alerts.back();
    EXPECT_EQ(confirm.title, HostText::key(QStringLiteral("i18n.delete_search_service_confirm")));
    EXPECT_EQ(confirm.text, HostText::key(QStringLiteral("i18n.its_key_will_also")));
    ASSERT_EQ(confirm.actions.size(), 2u);
    EXPECT_TRUE(confirm.actions[1].destructive);

    host.alertAnswers = {1};
    await(state->remove());
    EXPECT_TRUE(await(store().searchProviders()).isEmpty());
    // The row stays and holds an empty id. Search is switched off along with it, because no
    // default is left to search with.
    EXPECT_EQ(settingRow(settingsKeys::searchProviderId), QString());
    EXPECT_EQ(settingRow(settingsKeys::searchEnabled), QStringLiteral("0"));
    EXPECT_EQ(host.closedWith.size(), 1u);

    // A service still being added has nothing stored to delete, so remove returns without a
    // question and the count stays at the two alerts from before.
    auto added = editor();
    await(added->remove());
    EXPECT_EQ(host.alerts.size(), 2u); // nothing asked while adding
}

TEST_F(SearchServiceEditorStateTest, AProviderPageTheBrowserRefusesCanBeCopied) {
    auto state = editor();
    const QString address = QStringLiteral("https://open.bochaai.com/api-keys");
    await(state->openProviderPage(address));
    EXPECT_EQ(host.links, QStringList{address});
    EXPECT_TRUE(host.alerts.empty());

    // The host now refuses to open links, so the address is offered in an alert, where answer 0
    // copies it.
    host.linksOpen = false;
    host.alertAnswers = {0};
    await(state->openProviderPage(address));
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title, HostText::key(QStringLiteral("i18n.could_not_open_a_browser")));
    // The address is passed as plain text, so it is not looked up as a text key.
    EXPECT_EQ(host.alerts[0].text, HostText::plain(address));
    EXPECT_TRUE(host.alerts[0].selectableText);
    // The page was asked for twice but copied once, since the first call opened the browser and
    // needed no copy.
    EXPECT_EQ(clipboard.texts, QStringList{address});
}

} // namespace
