/*
 * Checks the model selector of a chat: which service and model it starts with, how cached and
 * fetched lists replace each other, and when a choice is emitted. The fixture's open() builds a
 * selector whose cache reads and fetches wait in queues until the test answers them, so races with
 * a service switch run in a fixed order. Requests are recorded by service id, and choices arrive
 * through the chosen signal. The storefront policy filters the services and lists, and can hold a
 * choice back while the native side is asked. The last tests cover the time text and a cache in a
 * real store.
 */
#include "chat/ChatModelSelectorState.h"

#include "api/ApiException.h"
#include "chat/ModelListTime.h"

#include "support/HeldAnswers.h"
#include "support/ManualClock.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/TestStorefront.h"

#include <gtest/gtest.h>

namespace {

// Filled by position, so the order must follow the members of ProviderConfig. The default address
// is not the vendor's, so the regional rule leaves such a service alone unless its model is
// blocked.
ProviderConfig offeredService(qint64 id, const char* name, const char* model,
                              const char* baseUrl = "https://api.example.com/v1") {
    return {id,
            QString::fromUtf8(name),
            QString::fromUtf8(baseUrl),
            QString::fromUtf8(model),
            ApiProtocol::openAi,
            std::nullopt};
}

ChatTopic topic(std::optional<qint64> providerId, const char* model) {
    ChatTopic result;
    result.providerId = providerId;
    result.model = QString::fromUtf8(model);
    return result;
}

CachedModelList cacheOf(const ProviderConfig& provider, QStringList models, qint64 atMs) {
    // The cache keeps microseconds while the tests work in milliseconds: 5 becomes 5000 here and
    // is read back as 5 ms after the epoch.
    return {provider.baseUrl, provider.protocol, std::move(models), atMs * 1000};
}

class ChatModelSelectorStateTest : public ::testing::Test {
protected:
    // Replaces the selector of an earlier call, so references to that one end here. The choices
    // are cleared, but the two request lists and unanswered requests carry over, and tests that
    // call this in a loop deal with them.
    ChatModelSelectorState& open(std::optional<qint64> initialId = std::nullopt,
                                 std::optional<QString> initialModel = std::nullopt) {
        ChatModelSelectorOptions options;
        options.providers = providers;
        options.topics = topics;
        options.initialProviderId = initialId;
        options.initialModel = std::move(initialModel);
        // Notes the id before it hands out a pending answer, so a request can be checked while it
        // is still open.
        options.loadModels = [this](ProviderConfig provider) {
            fetchedFor.push_back(provider.id);
            return fetches.next();
        };
        options.cachedModels = [this](ProviderConfig provider) {
            cacheReadFor.push_back(provider.id);
            return caches.next();
        };
        chosen.clear();
        // The constructor already starts the cache read for the service it picks, so cacheReadFor
        // has an entry before this returns.
        state =
            std::make_unique<ChatModelSelectorState>(std::move(options), storefront.policy, clock);
        QObject::connect(
            state.get(), &ChatModelSelectorState::chosen,
            [this](const ChatModelSelection& selection) { chosen.push_back(selection); });
        return *state;
    }

    // The base URLs differ because a cached list is matched by them. A list made for one service
    // must not fit the other.
    std::vector<ProviderConfig> providers = {
        offeredService(1, "One", "one-default"),
        offeredService(2, "Two", "two-default", "https://two.example/v1")};
    std::vector<ChatTopic> topics;
    TestStorefront storefront;
    ManualClock clock{1'800'000'000'000};
    // Answered in the order in which the requests were made, so a test can let an old request
    // finish while a newer one waits.
    HeldAnswers<QStringList> fetches;
    HeldAnswers<std::optional<CachedModelList>> caches;
    std::vector<qint64> fetchedFor;
    std::vector<qint64> cacheReadFor;
    std::vector<ChatModelSelection> chosen;
    // The last member, so it is destroyed before the clock, the policy and the queues it works
    // with.
    std::unique_ptr<ChatModelSelectorState> state;
};

TEST_F(ChatModelSelectorStateTest, TheStartPicksTheServiceAndItsModel) {
    struct Case {
        const char* what;
        std::optional<qint64> id;
        std::optional<QString> model;
        qint64 selected;
        QString shown;
    };
    // The model counts only together with a service that is known. Id 9 is not in the list, so
    // "m2" is dropped with it and service 1 starts with "one-default". A blank, empty or absent
    // model falls back to the default of the chosen service.
    const std::vector<Case> cases = {
        {"known service and model", 2, QString("m2"), 2, "m2"},
        {"unknown service, even with a model", 9, QString("m2"), 1, "one-default"},
        {"no service", std::nullopt, QString("m2"), 1, "one-default"},
        {"blank model", 2, QString("   "), 2, "two-default"},
        {"empty model", 2, QString(), 2, "two-default"},
        {"no model", 2, std::nullopt, 2, "two-default"},
    };
    for (const Case& c : cases) {
        cacheReadFor.clear();
        ChatModelSelectorState& s = open(c.id, c.model);
        EXPECT_EQ(s.providerId(), c.selected) << c.what;
        EXPECT_EQ(s.modelText(), c.shown) << c.what;
        // One read, and for the service that was picked, not for the one that was asked for.
        EXPECT_EQ(cacheReadFor, std::vector<qint64>{c.selected}) << c.what;
        EXPECT_FALSE(s.loaded()) << c.what;
        // Ends the read of this round. Left open, it would take the answer meant for the next
        // selector.
        caches.answer(std::nullopt);
    }
}

TEST_F(ChatModelSelectorStateTest, AMatchingCacheShowsItsListAndTime) {
    ChatModelSelectorState& s = open(1);
    // The answer continues the waiting selector at once, so the checks below need no spin.
    caches.answer(cacheOf(providers[0], {"a", "b"}, 1'750'000'000'000));
    EXPECT_TRUE(s.loaded());
    EXPECT_TRUE(s.fromCache());
    EXPECT_EQ(s.models(), (QStringList{"a", "b"}));
    EXPECT_EQ(s.catalogModels(), (QStringList{"a", "b"}));
    EXPECT_EQ(s.cachedAt(), QDateTime::fromMSecsSinceEpoch(1'750'000'000'000));
}

TEST_F(ChatModelSelectorStateTest, ACacheThatDoesNotMatchOrFailsShowsNothing) {
    struct Case {
        const char* what;
        std::function<void(HeldAnswers<std::optional<CachedModelList>>&)> settle;
    };
    // Both the base URL and the protocol must match, since the same address can serve different
    // lists for different protocols.
    const std::vector<Case> cases = {
        {"other base URL", [this](auto& c) { c.answer(cacheOf(providers[1], {"a"}, 1)); }},
        {"other protocol",
         [this](auto& c) {
             CachedModelList list = cacheOf(providers[0], {"a"}, 1);
             list.protocol = ApiProtocol::anthropic;
             c.answer(list);
         }},
        {"read fails", [](auto& c) { c.fail(StateError(QStringLiteral("disk"))); }},
        {"none", [](auto& c) { c.answer(std::nullopt); }},
    };
    for (const Case& c : cases) {
        ChatModelSelectorState& s = open(1);
        c.settle(caches);
        EXPECT_FALSE(s.loaded()) << c.what;
        EXPECT_TRUE(s.models().isEmpty()) << c.what;
        // A failed cache read stays silent: the user did not ask for it and can still fetch or
        // type a model.
        EXPECT_EQ(s.error(), std::nullopt) << c.what;
    }
}

TEST_F(ChatModelSelectorStateTest, ACacheReadAfterASwitchIsDropped) {
    ChatModelSelectorState& s = open(1);
    // Typed so that the switch has a search to clear along with the model.
    s.setSearchText("q");
    s.selectProvider(2);
    EXPECT_EQ(s.providerId(), 2);
    EXPECT_EQ(s.modelText(), "two-default");
    EXPECT_EQ(s.searchText(), QString());
    s.selectProvider(1);
    EXPECT_EQ(cacheReadFor, (std::vector<qint64>{1, 2, 1}));
    // The first read comes back last-but-two: the same service is selected again and the list
    // matches it, but a newer read is under way.
    caches.answer(cacheOf(providers[0], {"stale"}, 1));
    EXPECT_FALSE(s.loaded());
    caches.answer(cacheOf(providers[1], {"other"}, 1));
    EXPECT_FALSE(s.loaded());
    caches.answer(cacheOf(providers[0], {"fresh"}, 1));
    EXPECT_EQ(s.models(), QStringList{"fresh"});
}

TEST_F(ChatModelSelectorStateTest, AFetchDropsTheCacheReadAndIgnoresSwitches) {
    ChatModelSelectorState& s = open(1);
    s.fetchModels();
    EXPECT_TRUE(s.fetching());
    // One fetch at a time. Two answers could otherwise arrive for a single list, and a switch
    // would let a list land on the wrong service.
    s.fetchModels();     // ignored
    s.selectProvider(2); // ignored while fetching
    EXPECT_EQ(s.providerId(), 1);
    EXPECT_EQ(fetchedFor, std::vector<qint64>{1});
    // The older cache read comes back during the fetch. If it were taken, a stale list would
    // appear just before the new one replaces it.
    caches.answer(cacheOf(providers[0], {"cached"}, 1));
    EXPECT_FALSE(s.loaded());
    fetches.answer({"x", "y"});
    EXPECT_FALSE(s.fetching());
    EXPECT_EQ(s.models(), (QStringList{"x", "y"}));
    EXPECT_FALSE(s.fromCache());
    // A fetched list is dated by the selector's clock, without the microseconds of a stored cache.
    EXPECT_EQ(s.cachedAt(), QDateTime::fromMSecsSinceEpoch(clock.nowMs()));
}

TEST_F(ChatModelSelectorStateTest, FailedFetchesUseTheTwoFormats) {
    struct Case {
        const char* what;
        // Decides the format: a list that is still on show means a failed refresh, and no list
        // means a failed fetch with the hint to type the model.
        bool listShown;
        std::function<void(HeldAnswers<QStringList>&)> settle;
        SelectorError error;
    };
    // The second part of each expected error is the detail. The text of an ApiException is passed
    // on, while another exception such as "boom" is replaced by a general message.
    const QString fetchFailed = QStringLiteral("i18n.model_list_fetch_failed_manual");
    const QString refreshFailed = QStringLiteral("i18n.model_list_refresh_failed_cached");
    const std::vector<Case> cases = {
        {"empty, no list",
         false,
         [](auto& f) { f.answer({}); },
         {fetchFailed, QString("i18n.no_usable_models_manual")}},
        {"empty, list shown",
         true,
         [](auto& f) { f.answer({}); },
         {refreshFailed, QString("i18n.no_usable_models_manual")}},
        {"no key",
         false,
         [](auto& f) { f.fail(ApiException(QStringLiteral("i18n.enter_api_key_in_settings"))); },
         {fetchFailed, QString("i18n.enter_api_key_in_settings")}},
        {"service error, list shown",
         true,
         [](auto& f) { f.fail(ApiException(QStringLiteral("HTTP 401: bad"), ApiErrorKind::auth)); },
         {refreshFailed, QString("HTTP 401: bad")}},
        {"anything else",
         false,
         [](auto& f) { f.fail(std::runtime_error("boom")); },
         {fetchFailed, QString("i18n.model_list_unavailable")}},
    };
    for (const Case& c : cases) {
        ChatModelSelectorState& s = open(1);
        // The cache read is answered even when no list is wanted, so it does not wait in the queue
        // for the next round. In "empty, list shown" the list "kept" stays, marked as cached,
        // beside the error.
        caches.answer(c.listShown
                          ? std::optional<CachedModelList>(cacheOf(providers[0], {"kept"}, 5))
                          : std::optional<CachedModelList>());
        s.fetchModels();
        c.settle(fetches);
        EXPECT_EQ(s.error(), c.error) << c.what;
        EXPECT_FALSE(s.fetching()) << c.what;
        EXPECT_EQ(s.loaded(), c.listShown) << c.what;
        if (c.listShown) {
            EXPECT_EQ(s.models(), QStringList{"kept"}) << c.what;
            EXPECT_TRUE(s.fromCache()) << c.what;
        }
        // The next fetch clears the error as it starts.
        s.fetchModels();
        EXPECT_EQ(s.error(), std::nullopt) << c.what;
        // Ends the second fetch, so the next case settles its own and not this one.
        fetches.answer({"n"});
    }
}

TEST_F(ChatModelSelectorStateTest, AServiceChangeClearsTheListAndTheError) {
    ChatModelSelectorState& s = open(1);
    caches.answer(cacheOf(providers[0], {"a"}, 5));
    s.fetchModels();
    // An empty result counts as a failure, so now there is both an error and a cached list for the
    // switch to clear.
    fetches.answer({});
    ASSERT_TRUE(s.error());
    s.selectProvider(2);
    EXPECT_EQ(s.error(), std::nullopt);
    EXPECT_FALSE(s.loaded());
    EXPECT_EQ(s.cachedAt(), std::nullopt);
    EXPECT_TRUE(s.models().isEmpty());
    s.selectProvider(2); // the same: no new read
    EXPECT_EQ(cacheReadFor, (std::vector<qint64>{1, 2}));
}

TEST_F(ChatModelSelectorStateTest, TheTypedIdIsTrimmedAndAListIdIsNot) {
    ChatModelSelectorState& s = open(1);
    // Spaces alone count as no id: an error is shown and nothing is chosen.
    s.setModelText("   ");
    s.useManual();
    EXPECT_EQ(s.error(), (SelectorError{"i18n.enter_model_id_prompt", std::nullopt}));
    EXPECT_TRUE(chosen.empty());
    s.setModelText("  m1  ");
    s.useManual();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen.at(0), (ChatModelSelection{1, "m1"}));

    ChatModelSelectorState& again = open(2);
    // An id from the list must reach the service exactly as the service gave it, even with outer
    // spaces, a direction override or a control character. Trimming it would name another model.
    const QString odd = QStringLiteral("  \u202Eodd\x01 ");
    again.choose(odd);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen.at(0), (ChatModelSelection{2, odd}));
}

TEST_F(ChatModelSelectorStateTest, TwoQuickChoicesCloseOnce) {
    ChatModelSelectorState& s = open(2);
    // This choice needs no check and is emitted at once. The two calls after it must find the
    // selector already closed.
    s.choose("a");
    s.choose("b");
    s.useManual();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen.at(0), (ChatModelSelection{2, "a"}));

    // The vendor's model asks the native side first; taps while it answers are ignored.
    storefront.restrictVendor();
    std::vector<BinaryMessenger::Reply> held;
    // The reply is kept, so the check stays open while the further taps arrive.
    storefront.messenger.hostHandlers[StorefrontPolicy::channelName] =
        [&held](const QByteArray&, BinaryMessenger::Reply reply) {
            held.push_back(std::move(reply));
        };
    ChatModelSelectorState& again = open(2);
    again.choose("openai/gpt-4o");
    again.choose("b");
    again.useManual();
    // A single question went out, so the later taps neither started a check nor closed the page
    // with "b".
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(chosen.empty());
    Json allowed = Json::object();
    // A region outside the restriction, so the held choice is let through.
    allowed["countryCode"] = "USA";
    allowed["environment"] = "production";
    held[0](testsupport::asMessage(embed::codec::encodeSuccess(allowed)));
    ASSERT_TRUE(spinUntil([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen.at(0), (ChatModelSelection{2, "openai/gpt-4o"}));
    // The selector stays closed after a checked choice too, not just after an immediate one.
    again.choose("c");
    EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(ChatModelSelectorStateTest, ABlockedChoiceKeepsThePageOpen) {
    storefront.restrictVendor();
    // The vendor's service is recognised by its address. The router is allowed as a service, while
    // single models in its list can still be blocked.
    providers = {offeredService(1, "Vendor", "gpt-4o", "https://api.openai.com/v1"),
                 offeredService(2, "Router", "r", "https://openrouter.ai/api/v1")};
    ChatModelSelectorState& s = open(2);
    // The vendor's service is not offered, and the list drops the vendor's ids.
    ASSERT_EQ(s.offeredProviders().size(), 1u);
    EXPECT_EQ(s.offeredProviders()[0].id, 2);
    caches.answer(cacheOf(providers[1], {"openai/gpt-4o", "meta/llama"}, 5));
    EXPECT_EQ(s.catalogModels(), QStringList{"meta/llama"});

    // The list no longer shows this id, but a typed or remembered one can still reach choose, so
    // the check is made here again.
    s.choose("openai/gpt-4o");
    ASSERT_TRUE(spinUntil([&] { return s.error().has_value(); }));
    EXPECT_EQ(s.error(), (SelectorError{"i18n.openai_storefront_unavailable", std::nullopt}));
    EXPECT_TRUE(chosen.empty());
    // The page stays and takes another choice.
    s.choose("meta/llama");
    // The blocked attempt must not leave the selector marked as busy or closed, or this choice
    // would be ignored.
    ASSERT_TRUE(spinUntil([&] { return chosen.size() == 1u; }));
    EXPECT_EQ(chosen.at(0), (ChatModelSelection{2, "meta/llama"}));
}

TEST_F(ChatModelSelectorStateTest, TheStartPicksAmongTheOfferedServices) {
    storefront.restrictVendor();
    providers = {offeredService(1, "Vendor", "gpt-4o", "https://api.openai.com/v1"),
                 offeredService(2, "Router", "r", "https://openrouter.ai/api/v1")};
    // The first round names no service and the second names the blocked one. Both must end at
    // service 2 with its own "r", because "gpt-4o" came with a service that is not offered.
    for (const std::optional<qint64> initial :
         {std::optional<qint64>(), std::optional<qint64>(1)}) {
        cacheReadFor.clear();
        ChatModelSelectorState& s = open(initial, QStringLiteral("gpt-4o"));
        EXPECT_EQ(s.providerId(), 2) << initial.value_or(0);
        EXPECT_EQ(s.modelText(), "r") << initial.value_or(0);
        EXPECT_EQ(cacheReadFor, std::vector<qint64>{2}) << initial.value_or(0);
        caches.answer(std::nullopt);
    }
}

TEST_F(ChatModelSelectorStateTest, AChoiceClosesWithTheServiceItWasCheckedFor) {
    storefront.restrictVendor();
    std::vector<BinaryMessenger::Reply> held;
    storefront.messenger.hostHandlers[StorefrontPolicy::channelName] =
        [&held](const QByteArray&, BinaryMessenger::Reply reply) {
            held.push_back(std::move(reply));
        };
    // Added before open(), which takes the list of services into the options.
    providers.push_back(offeredService(3, "Three", "three-default", "https://three.example/v1"));
    ChatModelSelectorState& s = open(2);
    s.choose("openai/gpt-4o");
    ASSERT_EQ(held.size(), 1u);
    // A service tapped while the check is out does not change what was checked.
    s.selectProvider(3);
    // Proves that the switch took effect, unlike during a fetch. The result below still names
    // service 2, because the pair was fixed when the check began.
    EXPECT_EQ(s.providerId(), 3);
    Json allowed = Json::object();
    allowed["countryCode"] = "USA";
    allowed["environment"] = "production";
    held[0](testsupport::asMessage(embed::codec::encodeSuccess(allowed)));
    ASSERT_TRUE(spinUntil([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen.at(0), (ChatModelSelection{2, "openai/gpt-4o"}));
}

TEST_F(ChatModelSelectorStateTest, RecentModelsAreTheServicesOwnWithoutBlanksOrRepeats) {
    // Service 1 has a, blank, a, b, c, d, e and f in this order. Without the blank and the repeat
    // six remain, and the list stops at five, so "f" is left out. The topic without a service
    // counts for none.
    topics = {topic(1, "a"), topic(2, "x"), topic(1, ""),  topic(1, "a"), topic(std::nullopt, "n"),
              topic(1, "b"), topic(1, "c"), topic(1, "d"), topic(1, "e"), topic(1, "f")};
    EXPECT_EQ(open(1).recentModels(), (QStringList{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(open(2).recentModels(), QStringList{"x"});
}

TEST(ModelListTime, IsWrittenInLocalTimeWithAnUnpaddedYear) {
    // The year 987 stays three digits long while month, day, hour and minute get two. The 59
    // seconds are cut off, not rounded up to 05:07.
    const QDateTime local(QDate(987, 3, 4), QTime(5, 6, 59));
    EXPECT_EQ(modelListTime(local), "987-03-04 05:06");
    // The same moment given in UTC must be converted back before it is written.
    EXPECT_EQ(modelListTime(local.toUTC()), "987-03-04 05:06");
    EXPECT_EQ(modelListTime(QDateTime(QDate(2026, 12, 31), QTime(23, 59))), "2026-12-31 23:59");
}

TEST(ChatModelSelectorCache, IsReadFromTheStoreFile) {
    // Declared before the store, which keeps a pointer to it, so it is destroyed later. It also
    // fixes the time the saved list gets.
    ManualClock clock{1'700'000'000'000};
    TempChatStore temp;
    temp.store->setClock(&clock);
    TestStorefront storefront;
    const ProviderConfig provider = offeredService(4, "Four", "four-default");
    // The repeated "b" is stored once and the list comes back sorted. The leading space of " a" is
    // kept and puts it first.
    await(temp.store->saveModelCache(provider, {"b", " a", "b"}));

    ChatModelSelectorOptions options;
    options.providers = {provider};
    // Must not be needed: the list has to come from the cache, and an empty fetch could not
    // produce it.
    options.loadModels = [](ProviderConfig) -> QCoro::Task<QStringList> { co_return {}; };
    options.cachedModels = [&temp](ProviderConfig config) {
        return temp.store->cachedModels(std::move(config));
    };
    ChatModelSelectorState state(std::move(options), storefront.policy, clock);
    // A real store answers through the event loop, so this test has to wait where the held answers
    // above did not.
    ASSERT_TRUE(spinUntil([&] { return state.loaded(); }));
    EXPECT_EQ(state.models(), (QStringList{" a", "b"}));
    EXPECT_TRUE(state.fromCache());
    EXPECT_EQ(state.cachedAt(), QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
}

} // namespace
