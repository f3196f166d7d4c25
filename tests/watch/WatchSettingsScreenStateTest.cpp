// The watch settings page's controller over a real store file, a fake native side on the
// companion channel through the real codec, a recording page host and a life cycle the test
// moves: the status line for each reply, the store page, the watch's model and spoken replies,
// and what a page gone or a rule changed meanwhile does.
#include "watch/WatchSettingsScreenState.h"

#include "api/ApiException.h"
#include "api/ModelApiClient.h"
#include "core/ChatStore.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "watch/WatchChannels.h"

#include "support/FakeAppLifecycle.h"
#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/FakeWatchSide.h"
#include "support/LoopbackServer.h"
#include "support/Pending.h"
#include "support/RefusedSetting.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/TestStorefront.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace watchSettingsStateTest {

const QString& companion = watchChannels::companion::name;

// Holds everything the controller is built from and the helpers that drive it. `state` is declared
// last and is therefore destroyed first, while the store, host, messenger and life cycle it was
// given still exist. Keep that order when adding members.
class WatchSettingsScreenStateTest : public ::testing::Test {
protected:
    // The secret store has to be in place before a test saves a service with a key. The channel is
    // served from the start, so tests of a missing handler take it away themselves.
    void SetUp() override {
        store().setSecretStore(secrets);
        side.serve(companion);
        storefront.platform.emplace(PlatformKind::android);
    }

    ChatStore& store() { return *temp.store; }

    // Each call builds a new controller over the same store, host and native side, which lets the
    // table tests begin every case with fresh fields. The new one is constructed before the
    // assignment destroys the previous one. Whatever a test wants the first check or load to see
    // must be set up before this call.
    void open() {
        state = std::make_unique<WatchSettingsScreenState>(
            WatchSettingsPorts{store(), host, side.messenger, lifecycle,
                               [](const ProviderConfig& config, const QString& key) {
                                   return std::make_shared<ModelApiClient>(config, key);
                               },
                               storefront.policy});
        state->start();
        settle();
    }
    // Lets the reads under way end.
    void settle() {
        // A held reply leaves `checking()` true until the test releases it, so the wait also ends
        // as soon as something is held; otherwise it would run until its limit. A failed ASSERT
        // here leaves this helper, not the test that called it.
        ASSERT_TRUE(spinUntil([&] { return !state->checking() || !side.held.empty(); }));
        // A second load ends after the one under way: the store runs reads in order.
        await(state->load());
        // Gives events that are still queued their turn before the test reads the fields.
        QCoreApplication::processEvents();
    }
    void status(const Json& reply) {
        side.answer(companion, "watchStatus", FakeWatchSide::success(reply));
    }
    // Counts the queries recorded so far. Opening the page makes queries too, so tests compare
    // with a count taken just before the step they examine.
    int statusQueries() const { return int(side.argumentsOf(companion, "watchStatus").size()); }
    // Saves a service with id 0 and returns the id the store assigned, which tests use to tell
    // services apart. A key is always stored with it; a test that needs a service without one
    // calls `saveProvider` itself.
    qint64 addService(const QString& name, const QString& baseUrl,
                      const QString& model = QStringLiteral("default-model")) {
        return await(store().saveProvider(
            {0, name, baseUrl, model, ApiProtocol::openAi, std::nullopt}, QStringLiteral("sk")));
    }

    TestStorefront storefront;
    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    FakeWatchSide side;
    FakePageHost host;
    FakeAppLifecycle lifecycle;
    // Empty until `open()` runs, so a test can fill the store first. Resetting it is how a test
    // closes the page.
    std::unique_ptr<WatchSettingsScreenState> state;
};

} // namespace watchSettingsStateTest

using namespace watchSettingsStateTest;

// ---- The status ----

TEST_F(WatchSettingsScreenStateTest, TheStatusLineFollowsTheReply) {
    // Absent fields are not an error: a reply with nothing but the platform counts as zero watches
    // connected and none missing. A field of the wrong type is one: `connected` as the text "2" or
    // `missing` as a map ends in the failed check. Wrong entries inside a proper `missing` list
    // are merely skipped, so the four odd ones leave 0 missing and the status says the app is on
    // all watches. An entry with an id but no name still counts, as the Apple case with 1 missing
    // shows.
    const struct {
        const char* name;
        std::optional<Json> reply; // none: no handler
        QString status;
        int missing;
    } cases[] = {
        {"wear os, none connected", Json{{"platform", "android"}},
         QStringLiteral("i18n.wear_os_data_connection"), 0},
        {"wear os, one of two missing",
         Json{{"platform", "android"},
              {"connected", 2},
              {"missing", Json::array({Json{{"id", "n1"}, {"name", "Pixel Watch"}}})}},
         QStringLiteral("i18n.a_connected_watch_needs"), 1},
        {"wear os, odd entries",
         Json{{"connected", 1},
              {"missing", Json::array({5, Json::array(), Json{{"name", "no id"}},
                                       Json{{"id", ""}, {"name", "empty"}}})}},
         QStringLiteral("i18n.app_installed_on_all_connected"), 0},
        {"apple, none paired", Json{{"platform", "apple"}, {"connected", 0}, {"installed", true}},
         QStringLiteral("i18n.no_apple_watch_paired"), 0},
        {"apple, installed", Json{{"platform", "apple"}, {"connected", 1}, {"installed", true}},
         QStringLiteral("i18n.watch_app_paired_installed"), 0},
        {"apple, not installed",
         Json{{"platform", "apple"},
              {"connected", 2},
              {"installed", false},
              {"missing", Json::array({Json{{"id", "w"}}})}},
         QStringLiteral("i18n.tavrine_is_not_installed"), 1},
        {"no handler", std::nullopt,
         T(QStringLiteral("i18n.watch_installation_guidance_is_unavailable")), 0},
        {"connected as text", Json{{"connected", "2"}},
         T(QStringLiteral("i18n.could_not_check_the_watch")), 0},
        {"missing as a map", Json{{"connected", 1}, {"missing", Json{{"id", "n"}}}},
         T(QStringLiteral("i18n.could_not_check_the_watch")), 0},
        {"not a map", Json::array({1}), T(QStringLiteral("i18n.could_not_check_the_watch")), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) {
            // Served again in each case because the one without a handler takes the channel away,
            // and the cases after it need it back.
            side.serve(companion);
            status(*c.reply);
        } else {
            side.unserve(companion);
        }
        // The reply is set before the page opens, since the check made on opening is the one
        // examined here.
        open();
        EXPECT_FALSE(state->checking());
        EXPECT_EQ(state->watchStatus(), c.status);
        EXPECT_EQ(state->missing().size(), c.missing);
    }
}

TEST_F(WatchSettingsScreenStateTest, APlatformErrorOrAnUnreadableReplyEndsTheCheck) {
    // One reply is a well-formed error from the native side, the other is bytes the codec cannot
    // read. Both must end the check, or the page would go on showing it as running.
    for (const QByteArray& reply :
         {FakeWatchSide::error("bluetooth_off"), QByteArray("\xff\x01")}) {
        side.answer(companion, "watchStatus", reply);
        open();
        EXPECT_FALSE(state->checking());
        EXPECT_EQ(state->statusError(), T(QStringLiteral("i18n.could_not_check_the_watch")));
    }
    status(Json{{"connected", 1}});
    // Checks again on the controller that has just failed, without opening a new one; a fresh
    // controller would have no error to clear.
    await(state->checkWatches());
    EXPECT_FALSE(state->statusError()) << "a good answer clears the line";
    EXPECT_EQ(state->watchStatus(), QStringLiteral("i18n.app_installed_on_all_connected"));
}

TEST_F(WatchSettingsScreenStateTest, NamesAndIdsOfMissingWatchesAreTurnedIntoText) {
    // The first entry has numbers where text is expected: id 12 becomes "12" and name 7 becomes
    // "7". The second has no name and keeps an empty one, so the watch stays in the list.
    status(Json{{"connected", 2},
                {"missing", Json::array({Json{{"id", 12}, {"name", 7}}, Json{{"id", "a"}}})}});
    open();
    ASSERT_EQ(state->missing().size(), 2);
    EXPECT_EQ(state->missing()[0], (MissingWatch{QStringLiteral("12"), QStringLiteral("7")}));
    EXPECT_EQ(state->missing()[1], (MissingWatch{QStringLiteral("a"), QString()}));
}

TEST_F(WatchSettingsScreenStateTest, OfTwoChecksTheLastToFinishSetsTheFields) {
    status(Json{{"connected", 0}});
    open();
    side.hold(companion, "watchStatus");
    // Both checks have to be under way together, so they are kept as pending and not awaited one
    // after the other. Two held replies then prove that the second check sent its own query and
    // did not join the first.
    testsupport::Pending<bool> first(testsupport::ended(state->checkWatches()));
    testsupport::Pending<bool> second(testsupport::ended(state->checkWatches()));
    ASSERT_EQ(side.held.size(), 2u);
    EXPECT_TRUE(state->checking());
    // Answered in reverse: the second check sets `connected` to 3, then the older one ends and
    // sets it to 1. The order of finishing counts, not the order of starting.
    side.held[1](FakeWatchSide::success(Json{{"connected", 3}}));
    ASSERT_TRUE(spinUntil([&] { return second.done(); }));
    EXPECT_EQ(state->connected(), 3);
    side.held[0](FakeWatchSide::success(Json{{"connected", 1}}));
    ASSERT_TRUE(spinUntil([&] { return first.done(); }));
    EXPECT_EQ(state->connected(), 1);
    // The callbacks were called by index, which leaves them in the list; it is emptied because
    // both have been used.
    side.held.clear();
}

TEST_F(WatchSettingsScreenStateTest, AResumeChecksAgain) {
    open();
    const int before = statusQueries();
    lifecycle.set(AppLifecycleState::paused);
    // Going to the background asks nothing; the query belongs to the return, which is awaited
    // because it runs on the event loop.
    EXPECT_EQ(statusQueries(), before);
    lifecycle.set(AppLifecycleState::resumed);
    ASSERT_TRUE(spinUntil([&] { return statusQueries() == before + 1; }));
}

// ---- The store page ----

TEST_F(WatchSettingsScreenStateTest, TheStorePageAnswersWithAnAlertAndAFreshCheck) {
    // An error reported by the native side has its own hint, while an unreadable reply and a
    // missing handler share one message. In all four cases the user gets an alert, also when the
    // page was opened.
    const struct {
        const char* name;
        std::optional<QByteArray> reply; // none: no handler
        const char* message;
    } cases[] = {
        {"opened", FakeWatchSide::success(), "i18n.requested_the_installation_page"},
        {"platform error", FakeWatchSide::error("no_store"), "i18n.watch_install_page_failed_hint"},
        {"unreadable", QByteArray("\xff"), "i18n.could_not_open_the_installation"},
        {"no handler", std::nullopt, "i18n.could_not_open_the_installation"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Serve and open come before the handler is removed, so that the page starts normally and
        // the missing handler is first met by the store request.
        side.serve(companion);
        open();
        if (c.reply) {
            side.answer(companion, "openWatchStore", *c.reply);
        } else {
            side.unserve(companion);
        }
        // The host is shared by the cases, so earlier alerts are dropped to let the count of 1
        // below speak for this case alone.
        host.alerts.clear();
        const int before = statusQueries();
        await(state->openWatchStore(QStringLiteral("node-1")));
        EXPECT_FALSE(state->installing());
        ASSERT_EQ(host.alerts.size(), 1u);
        EXPECT_EQ(host.alerts[0].title->text, QStringLiteral("i18n.install_watch_app"));
        EXPECT_EQ(host.alerts[0].text.text, QString::fromLatin1(c.message));
        ASSERT_EQ(host.alerts[0].actions.size(), 1u);
        EXPECT_EQ(host.alerts[0].actions[0].label.text, QStringLiteral("i18n.confirm"));
        // Without a handler the alert is the whole result examined. In the other cases the last
        // recorded arguments are read, since the list grows from case to case.
        if (c.reply) {
            EXPECT_EQ(side.argumentsOf(companion, "openWatchStore").back(),
                      (Json{{"nodeId", "node-1"}}));
            EXPECT_EQ(statusQueries(), before + 1) << "checked again after the alert";
        }
    }
}

// The guard is `installing()`, which stays true while the first request waits for its reply.
TEST_F(WatchSettingsScreenStateTest, ASecondTapWhileARequestRunsDoesNothing) {
    open();
    side.hold(companion, "openWatchStore");
    testsupport::Pending<bool> first(
        testsupport::ended(state->openWatchStore(QStringLiteral("a"))));
    testsupport::Pending<bool> second(
        testsupport::ended(state->openWatchStore(QStringLiteral("b"))));
    // Already done without any turn of the event loop: the second call returns at once and is
    // neither queued nor sent, so "b" never reaches the native side.
    EXPECT_TRUE(second.done());
    EXPECT_TRUE(state->installing());
    EXPECT_EQ(side.argumentsOf(companion, "openWatchStore").size(), 1u);
    side.release();
    ASSERT_TRUE(spinUntil([&] { return first.done(); }));
    EXPECT_FALSE(state->installing());
}

// Both operations are suspended in a native call when their controller is destroyed. When the
// replies arrive they still have to run to their end, without using its fields and without the
// alert that the store request otherwise shows.
TEST_F(WatchSettingsScreenStateTest, APageClosedMeanwhileIsNotTouchedAndShowsNoAlert) {
    open();
    side.hold(companion, "openWatchStore");
    side.hold(companion, "watchStatus");
    testsupport::Pending<bool> install(
        testsupport::ended(state->openWatchStore(QStringLiteral("a"))));
    testsupport::Pending<bool> check(testsupport::ended(state->checkWatches()));
    ASSERT_EQ(side.held.size(), 2u);
    state.reset();
    // Called twice, for the two held requests: the store page and the status check.
    side.release();
    side.release();
    // Both must finish, since an operation that simply hung would show no alert either.
    ASSERT_TRUE(spinUntil([&] { return install.done() && check.done(); }));
    EXPECT_TRUE(host.alerts.empty());
}

// ---- The model and spoken replies ----

TEST_F(WatchSettingsScreenStateTest, TheModelIsTheSelectionsElseTheServicesDefault) {
    // With no service stored there is no id, and the summary asks for a provider instead of naming
    // a model.
    open();
    EXPECT_FALSE(state->providerId());
    EXPECT_EQ(state->modelSummary(), T(QStringLiteral("i18n.configure_a_model_provider_first")));
    const qint64 older =
        addService(QStringLiteral("Older"), QStringLiteral("https://a.example/v1"));
    const qint64 newer =
        addService(QStringLiteral("Newer"), QStringLiteral("https://b.example/v1"));
    await(state->load());
    // Nothing has been selected yet, so the fallback applies: the first service of the list, here
    // the one added last, with its default model.
    EXPECT_EQ(state->providerId(), newer) << "the first of the list";
    EXPECT_EQ(state->model(), QStringLiteral("default-model"));
    await(store().saveWatchChatSelection({older, QStringLiteral("chosen")}));
    await(state->load());
    EXPECT_EQ(state->providerId(), older);
    EXPECT_EQ(state->modelSummary(), QStringLiteral("Older · chosen"));
    // The sum is greater than either id, so it matches no service; with ids 1 and 2 it would be 8.
    // The selection is then dropped as a whole: the provider falls back to the newer one and the
    // model to its default, and "gone" is not carried over to a service that may not have it.
    await(store().saveWatchChatSelection({older + newer + 5, QStringLiteral("gone")}));
    await(state->load());
    EXPECT_EQ(state->providerId(), newer);
    EXPECT_EQ(state->model(), QStringLiteral("default-model"));
}

TEST_F(WatchSettingsScreenStateTest, AServiceTheRegionalRuleBlocksIsNeitherOfferedNorTheFallback) {
    const qint64 vendor =
        addService(QStringLiteral("Vendor"), QStringLiteral("https://api.openai.com/v1"));
    const qint64 other =
        addService(QStringLiteral("Other"), QStringLiteral("https://b.example/v1"));
    await(store().saveWatchChatSelection({vendor, QStringLiteral("gpt-x")}));
    open();
    // Before the rule changes the selected service is valid, which shows that the later switch
    // comes from the rule and not from the stored selection.
    EXPECT_EQ(state->providerId(), vendor);
    storefront.restrictVendor();
    await(storefront.policy.refresh());
    // No `load()` is called here: the controller has to notice the policy's change by itself, so
    // the test waits for the list to shrink from 2 services to 1.
    ASSERT_TRUE(spinUntil([&] { return state->providers().size() == 1; }));
    EXPECT_EQ(state->providers().front().id, other);
    EXPECT_EQ(state->providerId(), other);
    // The model goes with its service: "gpt-x" was chosen for the blocked one, so the remaining
    // service uses its own default.
    EXPECT_EQ(state->model(), QStringLiteral("default-model"));
}

TEST_F(WatchSettingsScreenStateTest, ChoosingAModelStoresItAndEmptiesTheWatchsChat) {
    open();
    await(state->chooseModel());
    EXPECT_TRUE(host.opened.empty()) << "no service, no selector";

    const qint64 id =
        addService(QStringLiteral("Phone AI"), QStringLiteral("https://a.example/v1"));
    // Links the watch to a topic, so that the emptied link after the choice is a real change and
    // not the initial state.
    await(store().saveSetting(settingsKeys::watchTopicId, QStringLiteral("17")));
    await(state->load());
    // The fake host answers a page from this queue, so the choice must be there before
    // `chooseModel` opens the selector.
    host.pageAnswers.push_back(ChatModelSelection{id, QStringLiteral("picked")});
    await(state->chooseModel());
    const auto* request = host.lastOpened<ChatModelSelectorRequest>();
    ASSERT_NE(request, nullptr);
    // The selector is given the services but no topics, and starts at what the page currently
    // shows, here the fallback service and its default model.
    EXPECT_EQ(request->options.providers.size(), 1u);
    EXPECT_TRUE(request->options.topics.empty());
    EXPECT_EQ(request->options.initialProviderId, id);
    EXPECT_EQ(request->options.initialModel, QStringLiteral("default-model"));
    EXPECT_EQ(await(store().setting(settingsKeys::watchTopicId)), QString());
    EXPECT_EQ(state->model(), QStringLiteral("picked"));

    // A refused write keeps the stored choice, in one transaction with the chat link.
    await(store().saveSetting(settingsKeys::watchTopicId, QStringLiteral("18")));
    // Created after "18" has been saved, because from here to the end of the test a write to that
    // setting is refused, the test's own included.
    const RefusedSetting refused(temp, settingsKeys::watchTopicId);
    host.pageAnswers.push_back(ChatModelSelection{id, QStringLiteral("other")});
    await(state->chooseModel());
    // Checked in three places: the page, the stored selection and the topic link. If the selection
    // were written on its own before the link failed, the store would hold "other" next to topic
    // 18.
    EXPECT_EQ(state->model(), QStringLiteral("picked"));
    EXPECT_EQ(await(loadWatchChatSelection(store()))->model, QStringLiteral("picked"));
    EXPECT_EQ(await(store().setting(settingsKeys::watchTopicId)), QStringLiteral("18"));
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title->text, QStringLiteral("i18n.unable_to_save"));
    // The alert gives a general text about local data and not the database's own message.
    EXPECT_EQ(host.alerts[0].text.text, QStringLiteral("i18n.local_data_error"));
}

TEST_F(WatchSettingsScreenStateTest, TheSelectorsLoaderNeedsAKeyAndCachesTheList) {
    // A real HTTP server on the local machine, so the list passes through the real model client.
    // The service's base URL ends in /v1 and the client adds /models, which gives the route served
    // here.
    testsupport::LoopbackServer server;
    server.route("/v1/models", testsupport::Reply::json(200, R"({"data":[{"id":"fresh"}]})"));
    const qint64 id =
        addService(QStringLiteral("Phone AI"), QString::fromLatin1(server.url("/v1")));
    // Saved with no key at all, which is allowed in the store; the absence shows up later, when
    // the models are loaded.
    const qint64 keyless = await(
        store().saveProvider({0, QStringLiteral("No key"), QStringLiteral("https://c.example/v1"),
                              QStringLiteral("m"), ApiProtocol::openAi, std::nullopt},
                             std::nullopt));
    open();
    await(state->chooseModel());
    const auto* request = host.lastOpened<ChatModelSelectorRequest>();
    ASSERT_NE(request, nullptr);
    const auto& providers = request->options.providers;
    // Found by id, so the test does not depend on the order in which the selector receives the
    // services.
    const auto withKey = *std::find_if(providers.begin(), providers.end(),
                                       [&](const ProviderConfig& p) { return p.id == id; });
    const auto withoutKey = *std::find_if(providers.begin(), providers.end(),
                                          [&](const ProviderConfig& p) { return p.id == keyless; });
    // The missing key is reported with a hint to the settings, under the kind `other` and not as a
    // network failure. It is not retry-safe, since a repetition would fail in the same way until a
    // key is entered.
    try {
        await(request->options.loadModels(withoutKey));
        ADD_FAILURE() << "loaded without a key";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.message(), T(QStringLiteral("i18n.enter_api_key_in_settings")));
        EXPECT_EQ(e.kind(), ApiErrorKind::other);
        EXPECT_FALSE(e.retrySafe());
    }
    EXPECT_EQ(await(request->options.loadModels(withKey)), QStringList{QStringLiteral("fresh")});
    // Read after the load on purpose: the loader itself stores the fetched list, and the selector
    // can then show it from the cache.
    const auto cached = await(request->options.cachedModels(withKey));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->models, QStringList{QStringLiteral("fresh")});
}

TEST_F(WatchSettingsScreenStateTest, TheSpeakSwitchWritesTheSettingAndFiresOneChange) {
    open();
    EXPECT_FALSE(state->speakReplies());
    // Attached after the page has opened, so that the count covers the switch alone and nothing
    // from the set-up.
    QSignalSpy changes(&store().watchConfigurationChanges(), &ConfigurationChanges::changed);
    await(state->setSpeakReplies(true));
    EXPECT_TRUE(state->speakReplies());
    EXPECT_EQ(await(store().setting(settingsKeys::watchTtsEnabled)), QStringLiteral("1"));
    // Exactly one: a listener would otherwise handle the same configuration twice for one tap.
    EXPECT_EQ(changes.count(), 1);

    // From here the setting keeps its stored "1", whatever the switch asks for. The page must then
    // stay on true, or it would show replies as silent while the watch still speaks them.
    const RefusedSetting refused(temp, settingsKeys::watchTtsEnabled);
    await(state->setSpeakReplies(false));
    EXPECT_TRUE(state->speakReplies()) << "the switch shows what is stored";
    EXPECT_EQ(await(store().setting(settingsKeys::watchTtsEnabled)), QStringLiteral("1"));
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title->text, QStringLiteral("i18n.unable_to_save"));
}

TEST_F(WatchSettingsScreenStateTest, TheVoiceRowOpensTheSpeechServices) {
    open();
    // The page stores nothing here itself; it asks the host for the speech services page, once for
    // one tap.
    await(state->openVoiceServices());
    EXPECT_EQ(host.openedCount<VoiceSettingsRequest>(), 1);
}
