/*
 * Exercises the state behind a message settings page against a temporary chat store, a fake page
 * host and chat callbacks whose answers the test holds back. A test builds the state with make()
 * or loaded(), calls one of its operations, and then compares three things: the public fields, the
 * stored row for the search switch, and what the host was asked to open, close or show. Store work
 * finishes on another thread, so unfinished flips are polled with spinUntil, while held callback
 * answers resume the waiting coroutine on the spot. The search switch only reacts after
 * loadSearch() has run, which is why most search tests start from loaded().
 */
#include "settings/MessageSettingsScreenState.h"

#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "platform/SecretStore.h"

#include "support/Async.h"
#include "support/FakePageHost.h"
#include "support/HeldAnswers.h"
#include "support/Pending.h"
#include "support/SpinUntil.h"
#include "support/WatchedChatStore.h"

#include <gtest/gtest.h>

#include <memory>

using testsupport::Pending;

namespace {

// A task as a Pending can hold it; the task is a parameter, so it lives in the frame.
using testsupport::ended;

// The id "7" ties three places together: this config, the secret entry and the default-service
// setting that configuringSearch() writes. Change it in one and the service no longer counts as
// configured.
SearchProviderConfig tavily() {
    SearchProviderConfig config;
    config.id = QStringLiteral("7");
    config.name = QStringLiteral("Tavily");
    config.service = SearchService::tavily;
    config.endpoint = QStringLiteral("https://api.tavily.com/search");
    return config;
}

// The base fixture supplies the store, the secrets map and the temporary database; this one adds
// the state under test and its surroundings. The request callbacks capture the fixture and read
// canChange at each call, so a test can change the answer while an operation is suspended.
class MessageSettingsScreenStateTest : public WatchedChatStoreTest {
protected:
    // A page as the hub opens it: no memory switch; the search switch follows canChange.
    MessageSettingsRequest hubRequest() {
        return {[this] { return canChange; }, {}, {}};
    }
    // A page as the chat opens it, with the memory callbacks held until the test answers.
    MessageSettingsRequest chatRequest() {
        return {[this] { return canChange; }, [this] { return usesMemory(); },
                [this] { return toggleMemory(); }};
    }
    // Counts the call before suspending, so memoryReads is right even while the answer is still
    // outstanding. The coroutine then stays parked until the test calls memoryAnswers.answer() or
    // fail().
    QCoro::Task<bool> usesMemory() {
        ++memoryReads;
        auto waiting = memoryAnswers.next();
        co_return co_await std::move(waiting);
    }
    QCoro::Task<> toggleMemory() {
        ++toggles;
        auto waiting = toggleAnswers.next();
        co_await std::move(waiting);
    }
    // Replaces any earlier state, so references to fields obtained from a previous make() or
    // loaded() are dead after this call.
    MessageSettingsScreenState& make(MessageSettingsRequest request) {
        state = std::make_unique<MessageSettingsScreenState>(store(), host, std::move(request));
        return *state;
    }
    // Returns only after the stored switch has been read. Without that step loadingSearch stays
    // true and setSearchEnabled() does nothing.
    MessageSettingsScreenState& loaded(MessageSettingsRequest request) {
        make(std::move(request));
        await(state->loadSearch());
        return *state;
    }
    void put(const QString& key, const QString& value) { await(store().saveSetting(key, value)); }
    // A default search service with the key given.
    QCoro::Task<> configuringSearch(QString key) {
        co_await store().saveSearchProvider(tavily(), QStringLiteral("placeholder"));
        secrets->values[secretEntries::search(QStringLiteral("7"))] = key;
        co_await store().saveSetting(settingsKeys::searchProviderId, QStringLiteral("7"));
    }
    void configureSearch(const QString& key) { await(configuringSearch(key)); }
    // The search settings page, left with a configured default service.
    QCoro::Task<std::any> answerConfigured() {
        co_await configuringSearch(QStringLiteral("sk-live"));
        co_return std::any();
    }
    // An empty optional means that no row exists, which is different from a stored "0". Tests rely
    // on this to tell "nothing was written" from "switched off".
    std::optional<QString> stored() { return settingRow(settingsKeys::searchEnabled); }
    // The trigger aborts each INSERT into settings but leaves reads working. SQLite fires it even
    // for an insert that would end up updating an existing key, so any row a test needs must be
    // put in before this call.
    void refuseWrites() {
        auto trap = [](SqliteConnection& c) {
            c.exec("CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN "
                   "SELECT RAISE(ABORT, 'injected'); END");
        };
        temp.query(trap);
    }

    FakePageHost host;
    bool canChange = true;
    HeldAnswers<bool> memoryAnswers;
    HeldAnswers<bool> toggleAnswers;
    int memoryReads = 0;
    int toggles = 0;
    std::unique_ptr<MessageSettingsScreenState> state;
};

TEST_F(MessageSettingsScreenStateTest, StartsLoadingWithNothingKnown) {
    const MessageSettingsFields& fields = make(hubRequest()).fields();
    EXPECT_FALSE(fields.chatUsesMemory);
    EXPECT_FALSE(fields.togglingMemory);
    EXPECT_FALSE(fields.searchEnabled);
    EXPECT_TRUE(fields.loadingSearch);
    EXPECT_FALSE(fields.savingSearch);
}

// Rows written in one pass stay for the next, so the case without a value has to come first. Only
// the exact text "1" gives true; "true" is read as off.
TEST_F(MessageSettingsScreenStateTest, OnlyAStoredOneSwitchesWebSearchOn) {
    const struct {
        std::optional<QString> value;
        bool on;
    } cases[] = {{std::nullopt, false},
                 {QStringLiteral("1"), true},
                 {QStringLiteral("0"), false},
                 {QStringLiteral("true"), false},
                 {QString(), false}};
    for (const auto& row : cases) {
        if (row.value) {
            put(settingsKeys::searchEnabled, *row.value);
        }
        const MessageSettingsFields& fields = loaded(hubRequest()).fields();
        EXPECT_EQ(fields.searchEnabled, row.on) << row.value.value_or("(none)").toStdString();
        EXPECT_FALSE(fields.loadingSearch);
    }
}

// Storing "1" before dropping the table rules out a stored "0" as the reason for the off state.
// The await in loaded() does not throw, so loadSearch() deals with the read error itself.
TEST_F(MessageSettingsScreenStateTest, AnUnreadableSwitchShowsOffAndStopsLoading) {
    put(settingsKeys::searchEnabled, QStringLiteral("1"));
    auto drop = [](SqliteConnection& c) { c.exec("DROP TABLE settings"); };
    temp.query(drop);
    const MessageSettingsFields& fields = loaded(hubRequest()).fields();
    EXPECT_FALSE(fields.searchEnabled);
    EXPECT_FALSE(fields.loadingSearch);
}

// One state serves all the cases, so searchConfigured() has to read the key afresh each time. "
// " counts as no key, while " sk-live " counts as one despite its surrounding spaces.
TEST_F(MessageSettingsScreenStateTest, AServiceCountsAsConfiguredOnlyWithAKeyThatIsNotBlank) {
    make(hubRequest());
    EXPECT_FALSE(await(state->searchConfigured())); // no default service
    const struct {
        const char* key;
        bool configured;
    } cases[] = {{"   ", false}, {"", false}, {" sk-live ", true}};
    for (const auto& row : cases) {
        configureSearch(QString::fromLatin1(row.key));
        EXPECT_EQ(await(state->searchConfigured()), row.configured) << '"' << row.key << '"';
    }
    // The default-service setting still points to "7" here; only its secret is gone.
    secrets->values.clear();
    EXPECT_FALSE(await(state->searchConfigured())); // the key entry is missing
}

TEST_F(MessageSettingsScreenStateTest, AFlipDoesNothingWhileLoadingOrWhileTheChatForbidsIt) {
    // A working service is set up first, so a missing one cannot be the reason that nothing is
    // stored. make() is used instead of loaded() to keep loadingSearch true for the first flip.
    configureSearch(QStringLiteral("k"));
    make(hubRequest());
    await(state->setSearchEnabled(true)); // still loading
    EXPECT_FALSE(stored());

    canChange = false;
    await(state->loadSearch());
    await(state->setSearchEnabled(true));
    EXPECT_FALSE(stored());
    EXPECT_FALSE(state->fields().savingSearch);
    // The refusal comes before any page is opened, not after the user returns from one.
    EXPECT_TRUE(host.opened.empty());
}

// Walks through three flips: the first comes back from the search settings without a service and
// stores nothing, the second has one configured while the page is open and stores "1", and the
// third finds it configured and opens no page, so the count stays at 2.
TEST_F(MessageSettingsScreenStateTest, SwitchingOnWithoutAServiceOpensTheSearchSettingsFirst) {
    loaded(hubRequest());
    await(state->setSearchEnabled(true)); // back without a service
    EXPECT_EQ(host.openedCount<SearchSettingsRequest>(), 1);
    EXPECT_FALSE(stored());
    EXPECT_FALSE(state->fields().searchEnabled);
    EXPECT_FALSE(state->fields().savingSearch);

    // The host runs this while the page counts as open, so the service appears between the flip's
    // first check and its check after the return.
    host.pageAnswer = [this](const std::any&) { return answerConfigured(); };
    await(state->setSearchEnabled(true));
    EXPECT_EQ(host.openedCount<SearchSettingsRequest>(), 2);
    EXPECT_EQ(stored(), QStringLiteral("1"));
    EXPECT_TRUE(state->fields().searchEnabled);

    await(state->setSearchEnabled(true)); // configured now: no page
    EXPECT_EQ(host.openedCount<SearchSettingsRequest>(), 2);
}

TEST_F(MessageSettingsScreenStateTest, SwitchingOffStoresZeroWithoutAskingForAService) {
    put(settingsKeys::searchEnabled, QStringLiteral("1"));
    loaded(hubRequest());
    await(state->setSearchEnabled(false));
    EXPECT_EQ(stored(), QStringLiteral("0"));
    EXPECT_FALSE(state->fields().searchEnabled);
    EXPECT_TRUE(host.opened.empty());
}

// The conditions that allowed a flip can change while it waits for the search settings, so they
// must hold again after the page returns. Each pass changes one of them in that gap and expects no
// stored row.
TEST_F(MessageSettingsScreenStateTest, WhatHappensWhileTheSearchSettingsAreOpenStopsTheStore) {
    const struct {
        const char* name;
        bool closePage;
    } cases[] = {{"the chat started a reply", false}, {"the page was closed", true}};
    for (const auto& row : cases) {
        canChange = true;
        // The second pass still has the default service from the first one; removing its key is
        // enough to make it unconfigured and send the flip to the page again.
        secrets->values.clear(); // not configured
        host.holdAnswers = true;
        loaded(hubRequest());
        Pending<bool> flip(ended(state->setSearchEnabled(true)));
        // The configuration is read on the store's thread before the page opens.
        ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; })) << row.name;
        EXPECT_TRUE(state->fields().savingSearch);
        // The service is complete before the page returns, so only the forbidden change or the
        // closed page can explain why nothing is stored.
        configureSearch(QStringLiteral("sk-live"));
        if (row.closePage) {
            // Destroys the state while its coroutine is suspended. The flip still has to run to
            // its end once the answer is released, without using the destroyed object.
            state.reset();
        } else {
            canChange = false;
        }
        host.releaseHeld();
        // Polled rather than checked at once, because the resumed flip may go back to the store's
        // thread before it ends.
        ASSERT_TRUE(spinUntil([&] { return flip.done(); })) << row.name;
        EXPECT_FALSE(stored()) << row.name;
        if (state) {
            EXPECT_FALSE(state->fields().savingSearch);
            EXPECT_FALSE(state->fields().searchEnabled);
        }
        host.holdAnswers = false;
    }
}

// Probes both halves of a running flip: right after it starts, possibly before the page has
// opened, and again while the page is held. The second flips ask for off, so if one got through it
// would leave a "0" row behind.
TEST_F(MessageSettingsScreenStateTest, ASecondFlipWhileOneRunsDoesNothing) {
    host.holdAnswers = true;
    loaded(hubRequest());
    Pending<bool> first(ended(state->setSearchEnabled(true)));
    await(state->setSearchEnabled(false));
    EXPECT_FALSE(stored());
    ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
    await(state->setSearchEnabled(false)); // and while the search settings are open
    EXPECT_FALSE(stored());
    host.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return first.done(); }));
    EXPECT_EQ(host.openedCount<SearchSettingsRequest>(), 1);
}

// The "1" is stored before writes are refused. After the failed write the field still shows true,
// matching what the database holds, and savingSearch is released so that the user can try again.
TEST_F(MessageSettingsScreenStateTest, AFailedStoreShowsTheAlertAndKeepsTheSwitch) {
    put(settingsKeys::searchEnabled, QStringLiteral("1"));
    loaded(hubRequest());
    refuseWrites();
    await(state->setSearchEnabled(false));
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].text,
              HostText::key(QStringLiteral("i18n.could_not_save_search_settings")));
    ASSERT_EQ(host.alerts[0].actions.size(), 1u);
    EXPECT_EQ(host.alerts[0].actions[0].label, HostText::key(QStringLiteral("i18n.ok")));
    EXPECT_TRUE(state->fields().searchEnabled);
    EXPECT_FALSE(state->fields().savingSearch);
}

// Either callback alone is not enough: a request that can read but not toggle gets no switch.
// Without callbacks, loadChatMemory() returns without setting the field.
TEST_F(MessageSettingsScreenStateTest, TheMemorySwitchNeedsBothCallbacks) {
    EXPECT_FALSE(make(hubRequest()).hasMemorySwitch());
    await(state->loadChatMemory());
    EXPECT_FALSE(state->fields().chatUsesMemory);

    MessageSettingsRequest onlyRead = chatRequest();
    onlyRead.toggleChatMemory = {};
    EXPECT_FALSE(make(std::move(onlyRead)).hasMemorySwitch());
    EXPECT_TRUE(make(chatRequest()).hasMemorySwitch());
}

TEST_F(MessageSettingsScreenStateTest, TheChatsAnswerReachesTheSwitch) {
    make(chatRequest());
    Pending<bool> reading(ended(state->loadChatMemory()));
    EXPECT_FALSE(state->fields().chatUsesMemory);
    memoryAnswers.answer(true);
    // No polling is needed, since answer() resumes the coroutine on this thread and the read has
    // ended when it returns.
    EXPECT_TRUE(reading.done());
    EXPECT_EQ(state->fields().chatUsesMemory, true);
}

// The flip has two waits, first for the toggle and then for the read that follows it, and
// togglingMemory covers both. In the "refused" case the toggle answers true but the read gives
// false, and the field shows false: the read decides, not the toggle's answer.
TEST_F(MessageSettingsScreenStateTest, AFlipOfMemoryAsksTheChatThenReadsItBack) {
    const struct {
        const char* name;
        bool fails;
        bool usesAfter;
    } cases[] = {{"switched", false, true}, {"refused", false, false}, {"failed", true, false}};
    for (const auto& row : cases) {
        make(chatRequest());
        Pending<bool> flip(ended(state->toggleChatMemory()));
        EXPECT_TRUE(state->fields().togglingMemory) << row.name;
        // This await returns only because the call is dropped; a second toggle would wait for an
        // answer that nobody gives.
        await(state->toggleChatMemory()); // a second flip meanwhile does nothing
        ASSERT_EQ(toggleAnswers.waiting(), 1u) << row.name;
        if (row.fails) {
            toggleAnswers.fail(StateError(QStringLiteral("the chat is busy")));
        } else {
            toggleAnswers.answer(true);
            ASSERT_EQ(memoryAnswers.waiting(), 1u) << row.name;
            EXPECT_TRUE(state->fields().togglingMemory) << row.name;
            memoryAnswers.answer(row.usesAfter);
        }
        EXPECT_TRUE(flip.done()) << row.name;
        EXPECT_FALSE(state->fields().togglingMemory) << row.name;
        if (!row.fails) {
            EXPECT_EQ(state->fields().chatUsesMemory, row.usesAfter) << row.name;
        }
    }
    // Three cases with one toggle each; the three extra flips never reached the chat.
    EXPECT_EQ(toggles, 3);
}

// The toggle succeeds and only the read after it fails. The error stays inside toggleChatMemory(),
// as flip.failed() shows, and the busy flag is still cleared.
TEST_F(MessageSettingsScreenStateTest, AFailingReadBackAlsoMakesTheSwitchUsable) {
    make(chatRequest());
    Pending<bool> flip(ended(state->toggleChatMemory()));
    toggleAnswers.answer(true);
    memoryAnswers.fail(StateError(QStringLiteral("gone")));
    EXPECT_TRUE(flip.done());
    EXPECT_FALSE(flip.failed());
    EXPECT_FALSE(state->fields().togglingMemory);
}

// The fake page returns at once, so the flow is already waiting for the read. A count of 1 shows
// that neither make() nor the opening itself reads the memory setting.
TEST_F(MessageSettingsScreenStateTest, TheMemorySettingsPageIsFollowedByAFreshRead) {
    make(chatRequest());
    Pending<bool> opening(ended(state->openMemorySettings()));
    EXPECT_EQ(host.openedCount<MemorySettingsRequest>(), 1);
    ASSERT_EQ(memoryAnswers.waiting(), 1u);
    memoryAnswers.answer(true);
    EXPECT_TRUE(opening.done());
    EXPECT_EQ(state->fields().chatUsesMemory, true);
    EXPECT_EQ(memoryReads, 1);
}

// Covers both ways back from the agent settings: an empty result leaves this page open, while an
// AgentChatRequest is handed on as this page's own result.
TEST_F(MessageSettingsScreenStateTest, AnAgentRequestClosesThePageWithIt) {
    make(hubRequest());
    await(state->openAgentSettings()); // closed with nothing
    EXPECT_EQ(host.openedCount<AgentSettingsRequest>(), 1);
    EXPECT_TRUE(host.closedWith.empty());

    AgentTask::NewTask fields;
    fields.goal = QStringLiteral("Summarise the week");
    const AgentTask task(fields);
    host.pageAnswers.push_back(AgentChatRequest{task, true});
    await(state->openAgentSettings());
    ASSERT_EQ(host.closedWith.size(), 1u);
    // The pointer form of any_cast gives null when another type is stored, so a wrong result fails
    // the next check instead of throwing.
    const auto* request = std::any_cast<AgentChatRequest>(&host.closedWith[0]);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->task.id, task.id);
    EXPECT_TRUE(request->switchModel);
}

} // namespace
