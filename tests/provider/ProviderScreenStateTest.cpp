/*
 * Drives a ProviderScreenState over a real store while a fake page host answers the pages, action
 * lists and alerts it opens. The fixture saves services straight into the store, runs one of the
 * state's coroutines with await, then compares the shown list, the count of providersChanged
 * signals, the host's records and the stored rows. Answers are set before the call that asks for
 * them, or held back with holdAnswers so that a test can act while a question is still open. One
 * test near the end uses the fixture of KeychainChatStoreTest instead and looks the key entries up
 * with secretToolSearch.
 */
#include "provider/ProviderScreenState.h"

#include "core/ChatStore.h"
#include "core/PageRequests.h"
#include "core/ServicePolicy.h"
#include "core/SettingsKeys.h"
#include "platform/SecretStore.h"

#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/KeychainChatStore.h"
#include "support/PlatformGuard.h"
#include "support/TempChatStore.h"
#include "support/TestStorefront.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::u;

// The id stays 0 because the store hands out the real one when it saves. Tests that need it take
// it from add() or from the loaded list.
ProviderConfig listedService(const char* name, const char* baseUrl = "https://api.example.com/v1") {
    return {0, u(name), u(baseUrl), u("model-1"), ApiProtocol::openAi, std::nullopt};
}

// Keeps the order of the group, so comparing two such lists checks the order as well as the
// content.
QStringList idsOf(const ProviderPresetGroup& group) {
    QStringList ids;
    for (const ProviderPreset& preset : group.presets) {
        ids.append(preset.id);
    }
    return ids;
}

// A page over a real store with an in-memory key store; reads counts every list that arrived.
class ProviderScreenStateTest : public testing::Test {
protected:
    // The key store is set before anything is saved, so each key passed to add() ends up in
    // secrets, where a test can look it up or make the writes fail.
    ProviderScreenStateTest() {
        temp.store->setSecretStore(secrets);
        open();
    }

    // Puts a fresh state over the same store and host; the assignment destroys the former one and
    // its connection with it. The counter keeps its value, so a test that opens a second time has
    // to reset reads itself.
    void open() {
        state = std::make_unique<ProviderScreenState>(*temp.store, host, storefront.policy);
        QObject::connect(state.get(), &ProviderScreenState::providersChanged, [this] { ++reads; });
    }
    // Writes past the state under test: the list on the page does not change until the state loads
    // again.
    qint64 add(const ProviderConfig& config, const char* key = "sk-test") {
        return await(temp.store->saveProvider(config, u(key)));
    }
    QStringList shownNames() const {
        QStringList names;
        for (const ProviderConfig& provider : state->providers()) {
            names.append(provider.name);
        }
        return names;
    }
    // The editor stores a service and answers true.
    void editorStores(const char* name) {
        // The row is saved before co_return, so it is already in the store when the state receives
        // true and reads the list again. The captures live in the closure, not in the coroutine,
        // so the closure has to stay in host.pageAnswer while the answer runs. The name is
        // captured as a bare pointer, which suits the literals passed here.
        host.pageAnswer = [this, name](const std::any&) -> QCoro::Task<std::any> {
            add(listedService(name));
            co_return std::any(true);
        };
    }

    // The store, the host and the storefront are declared before state, which is built over them.
    // Members are destroyed in reverse order, so they outlive it.
    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    FakePageHost host;
    TestStorefront storefront;
    std::unique_ptr<ProviderScreenState> state;
    int reads = 0;
};

TEST_F(ProviderScreenStateTest, PresetGroupsHoldTheListedIdsInOrderEachPresetOnce) {
    const std::vector<ProviderPresetGroup> groups = providerPresetGroups();
    // Has to stop the test on a mismatch: the loop below uses the index of a group to read
    // expected, which has three rows.
    ASSERT_EQ(groups.size(), 3u);
    const struct {
        const char* header;
        const char* footer;
        QStringList ids;
    } expected[] = {
        {"i18n.china_providers",
         "i18n.api_urls_and_example_models",
         {u("deepseek"), u("glm"), u("qwen"), u("doubao"), u("baidu"), u("hunyuan"), u("moonshot"),
          u("minimax"), u("siliconflow")}},
        {"i18n.international_providers",
         "",
         {u("openai"), u("claude"), u("gemini"), u("grok"), u("groq"), u("mistral"),
          u("perplexity")}},
        {"i18n.aggregators_inference", "", {u("openrouter"), u("together"), u("fireworks")}},
    };
    // Joined and sorted, the ids of the groups must equal the sorted preset table. A preset that
    // is missing from the groups, sits in two of them or is unknown to the table breaks the
    // equality. The groups hold 9 + 7 + 3 = 19 ids.
    QStringList all;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].headerKey, u(expected[i].header));
        EXPECT_EQ(groups[i].footerKey, u(expected[i].footer));
        EXPECT_EQ(idsOf(groups[i]), expected[i].ids) << expected[i].header;
        all += idsOf(groups[i]);
    }
    QStringList table;
    for (const ProviderPreset& preset : providerPresets()) {
        table.append(preset.id);
    }
    EXPECT_EQ(all.size(), 19);
    all.sort();
    table.sort();
    EXPECT_EQ(all, table) << "each of the nineteen presets once";
    EXPECT_EQ(state->presetGroups().size(), 3u);
}

TEST_F(ProviderScreenStateTest, StartsEmptyThenListsTheStoredServicesNewestFirst) {
    add(listedService("Older"));
    // The service is in the store already, but the list stays empty until load() runs.
    EXPECT_TRUE(state->providers().empty());
    EXPECT_FALSE(state->changed());
    add(listedService("Newer"));
    await(state->load());
    EXPECT_EQ(shownNames(), (QStringList{u("Newer"), u("Older")}));
    // Two saves and one load give one signal: it is the read that counts, not the number of
    // services.
    EXPECT_EQ(reads, 1);
}

TEST_F(ProviderScreenStateTest, AFailedReadKeepsTheListAndShowsNothing) {
    add(listedService("Kept"));
    await(state->load());
    // With the table renamed the next read fails in SQL, while the list read before is still held
    // by the state.
    temp.query([](SqliteConnection& c) { c.execute("ALTER TABLE providers RENAME TO gone"); });
    await(state->load());
    EXPECT_EQ(shownNames(), QStringList{u("Kept")});
    // Still the signal of the first load; a failed read sends none, so the views keep what they
    // show.
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(ProviderScreenStateTest, AServiceSavedInTheEditorComesFirstAndBackAnswersTrue) {
    add(listedService("First"));
    await(state->load());
    editorStores("Added");
    const ProviderPreset preset = *presetById(u("deepseek"));
    // A preset without a config opens the editor for a new service. The scripted editor saves
    // "Added" and answers true, which sets changed() and makes the state read the list again.
    await(state->edit(std::nullopt, preset));
    const auto* request = host.lastOpened<ProviderEditorRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->preset, std::optional<ProviderPreset>(preset));
    EXPECT_FALSE(request->config.has_value());
    EXPECT_TRUE(state->changed());
    EXPECT_EQ(shownNames(), (QStringList{u("Added"), u("First")}));
    // The page closes with the value of changed(), which tells its opener whether to reload.
    state->back();
    ASSERT_EQ(host.closedWith.size(), 1u);
    EXPECT_TRUE(std::any_cast<bool>(host.closedWith[0]));
}

TEST_F(ProviderScreenStateTest, LeavingWithoutAChangeKeepsChangedFalseAndReadsNothing) {
    const qint64 id = add(listedService("Only"));
    await(state->load());
    // A copy, because the list it comes from belongs to the state and is replaced by a later read.
    const ProviderConfig stored = state->providers().front();
    // The editor's back button answers none, a false answer is no save either.
    host.pageAnswers = {std::any(), std::any(false)};
    // The two answers are used up in order: this call gets the empty one, the next call gets
    // false.
    await(state->edit(stored, std::nullopt));
    await(state->edit(std::nullopt, std::nullopt));
    // The last request is that of the second call, which passed no config.
    EXPECT_EQ(host.lastOpened<ProviderEditorRequest>()->config, std::nullopt);
    // No value stands for an action list closed without a choice; nothing may follow from it.
    host.actionListAnswers = {std::nullopt};
    await(state->providerActions(stored));
    // The first deletion is answered with button 0, which is Cancel, the second with an alert
    // closed without a choice. Neither may reach the store.
    host.alertAnswers = {0, std::nullopt};
    await(state->deleteService(stored));
    await(state->deleteService(stored));
    EXPECT_FALSE(state->changed());
    // The one read is that of load() above, so no path that ended without a change caused another.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(await(temp.store->providers()).size(), 1u);
    EXPECT_EQ(await(temp.store->apiKey(id)), std::optional<QString>(u("sk-test")));
    state->back();
    EXPECT_FALSE(std::any_cast<bool>(host.closedWith.back()));
}

TEST_F(ProviderScreenStateTest, TheActionListEditsOrAsksBeforeDeleting) {
    add(listedService("Target"));
    await(state->load());
    const ProviderConfig target = state->providers().front();

    // Entry 0 opens the editor. Its answer false leaves the list as it is, so target is still
    // there for the second half.
    host.actionListAnswers = {0};
    host.pageAnswers = {std::any(false)};
    await(state->providerActions(target));
    ASSERT_EQ(host.actionLists.size(), 1u);
    const HostActionList& list = host.actionLists[0];
    EXPECT_EQ(list.title, HostText::key(u("Target")));
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0], (HostAction{HostText::key(u("i18n.edit_configuration")), false}));
    EXPECT_EQ(list.entries[1], (HostAction{HostText::key(u("i18n.delete_service")), true}));
    EXPECT_EQ(list.cancel, HostText::key(u("i18n.cancel")));
    // The editor has to receive the service the list was opened for, recognised by its stored id.
    EXPECT_EQ(host.lastOpened<ProviderEditorRequest>()->config->id, target.id);

    // Entry 1 leads to the confirmation, and there button 1 deletes. Both answers are queued up
    // front because one call of providerActions() asks both questions.
    host.actionListAnswers = {1};
    host.alertAnswers = {1};
    await(state->providerActions(target));
    ASSERT_EQ(host.alerts.size(), 1u);
    const HostAlert& alert = host.alerts[0];
    EXPECT_EQ(alert.title, HostText::key(u("i18n.delete_service_confirm")));
    EXPECT_EQ(alert.text, HostText::key(u("i18n.provider_delete_body"), {u("Target")}));
    // The order of the buttons matters, since the answer is an index: 0 cancels and 1 deletes. The
    // flag is true for the entries that delete.
    ASSERT_EQ(alert.actions.size(), 2u);
    EXPECT_EQ(alert.actions[0], (HostAction{HostText::key(u("i18n.cancel")), false}));
    EXPECT_EQ(alert.actions[1], (HostAction{HostText::key(u("i18n.delete")), true}));
    EXPECT_TRUE(state->providers().empty());
    EXPECT_TRUE(state->changed());
}

TEST_F(ProviderScreenStateTest, DeletingRemovesTheSearchAndSpeechServicesThatReuseItsKey) {
    // Has its own key and no links. It shows at the end that the deletion takes only what belongs
    // to the other service.
    const qint64 keep = add(listedService("Keep"), "sk-keep");
    const qint64 id = add(listedService("Gone", "https://api.deepseek.com"), "sk-gone");
    await(temp.store->saveSearchProvider(
        [] {
            SearchProviderConfig linked;
            linked.id = QStringLiteral("linked");
            linked.name = QStringLiteral("Linked search");
            linked.service = SearchService::tavily;
            linked.endpoint = QStringLiteral("https://api.tavily.com/search");
            return linked;
        }(),
        u("k")));
    // The last field holds the id of the text service and the save below passes no key, so this
    // speech service depends on the key of that service.
    VoiceProviderConfig speech{u("v1"),
                               u("V"),
                               VoiceProtocol::deepseek,
                               u("https://api.deepseek.com/v1"),
                               u("asr"),
                               u("tts"),
                               u("alloy"),
                               id};
    await(temp.store->saveVoiceProvider(speech, std::nullopt));
    // The chosen search service is stored as "text_" followed by the id of the text service, so id
    // 2 gives "text_2". Once that service is deleted the setting must no longer name it.
    await(
        temp.store->saveSetting(settingsKeys::searchProviderId, u("text_") + QString::number(id)));
    await(state->load());
    host.alertAnswers = {1};
    // Copied out of the list before the deletion replaces the list.
    const ProviderConfig gone = *findProvider(state->providers(), id);
    await(state->deleteService(gone));
    EXPECT_TRUE(await(temp.store->voiceProviders()).isEmpty());
    EXPECT_EQ(await(temp.store->setting(settingsKeys::searchProviderId)),
              std::optional<QString>(QString()));
    // Keys are filed as "provider_" plus the id: the entry of the deleted service has to go and
    // that of the other one has to stay.
    EXPECT_FALSE(secrets->values.count(u("provider_") + QString::number(id)));
    EXPECT_TRUE(secrets->values.count(u("provider_") + QString::number(keep)));
    EXPECT_EQ(shownNames(), QStringList{u("Keep")});
}

// The key store starts to fail only after add(), which has to write a key itself. One button
// answer is enough, because the failure raises no alert of its own.
TEST_F(ProviderScreenStateTest, AFailedDeletionReadsTheListAgainAndShowsNothing) {
    add(listedService("Failing"));
    await(state->load());
    const ProviderConfig failing = state->providers().front();
    // The row goes, then the key's removal fails: the list must not go on showing it.
    secrets->failWrites = true;
    host.alertAnswers = {1};
    await(state->deleteService(failing));
    EXPECT_TRUE(state->providers().empty());
    // One read from load() and one after the failed deletion. Without the second the page would go
    // on listing a service whose row is gone.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(host.alerts.size(), 1u) << "only the confirmation";
    EXPECT_TRUE(host.snackBars.empty());
    // The service went although the deletion failed: the opener has to reload.
    state->back();
    ASSERT_EQ(host.closedWith.size(), 1u);
    EXPECT_EQ(std::any_cast<bool>(host.closedWith[0]), true);
}

TEST_F(ProviderScreenStateTest, APageClosedWhileAskingDeletesAndTouchesNothing) {
    add(listedService("Survivor"));
    await(state->load());
    const ProviderConfig survivor = state->providers().front();
    // From here on each question stays open until releaseHeld(), which gives the test time to
    // destroy the state in between.
    host.holdAnswers = true;
    // start is a function and not a running task, because each case has to begin on the state that
    // open() creates in its own turn of the loop.
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> start;
        std::any answer;
    };
    // Each is answered with what would delete or reload, once the page is gone.
    const Case cases[] = {
        {"delete alert", [&] { return state->deleteService(survivor); }, std::any(1)},
        {"action list", [&] { return state->providerActions(survivor); }, std::any(1)},
        {"editor", [&] { return state->edit(survivor, std::nullopt); }, std::any(true)},
    };
    for (const Case& c : cases) {
        // The former turn destroyed the state, so each case needs a new one. The survivor is a
        // copy and stays valid throughout.
        open();
        reads = 0;
        // A QCoro task runs at once up to its first suspension, so the question is already held
        // here without an await.
        auto running = c.start();
        ASSERT_EQ(host.heldCount(), 1) << c.name;
        // Destroys the state while its coroutine is suspended. When the answer comes, the
        // coroutine must notice this and end without touching a member.
        state.reset();
        host.releaseHeld(c.answer);
        await(std::move(running));
        // Matters most for the action list: its answer 1 picks the delete entry, which would open
        // the confirmation if the page were still there.
        EXPECT_EQ(host.heldCount(), 0) << c.name << ": nothing more was asked";
        EXPECT_EQ(reads, 0) << c.name;
        EXPECT_EQ(await(temp.store->providers()).size(), 1u) << c.name;
    }
}

TEST_F(ProviderScreenStateTest, DeletingTheSameServiceTwiceAtOnceEndsWithoutIt) {
    add(listedService("Twice"));
    add(listedService("Other"));
    await(state->load());
    const ProviderConfig twice =
        *std::find_if(state->providers().begin(), state->providers().end(),
                      [](const ProviderConfig& p) { return p.name == QStringLiteral("Twice"); });
    host.holdAnswers = true;
    // Both tasks run up to their alert and stop there, so two confirmations for the same row are
    // open at the same time.
    auto first = state->deleteService(twice);
    auto second = state->deleteService(twice);
    ASSERT_EQ(host.heldCount(), 2);
    host.releaseHeld(std::any(1)); // the first deletion starts and waits for the store
    host.releaseHeld(std::any(1)); // the second confirmation meanwhile
    // Both have to finish. The second deletion may find the row gone already and still has to
    // leave the list without it.
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(shownNames(), QStringList{u("Other")});
    EXPECT_TRUE(state->changed());
}

TEST_F(ProviderScreenStateTest, TheScanRowImportsOnlyWhereThePlatformScans) {
    const struct {
        PlatformKind platform;
        bool scans;
        const char* footer;
    } cases[] = {
        {PlatformKind::windows, false, "i18n.keys_stay_in_secure_local"},
        {PlatformKind::linuxDesktop, false, "i18n.keys_stay_in_secure_local"},
        {PlatformKind::macOS, true, "i18n.keys_stay_in_secure_local"},
        {PlatformKind::iOS, true, "i18n.keys_stay_in_secure_phone"},
        {PlatformKind::android, true, "i18n.keys_stay_in_secure_phone"},
    };
    for (const auto& c : cases) {
        // Lives for one turn of the loop, so each case runs under its own platform.
        const PlatformGuard platform(c.platform);
        // Cleared so that the count below covers this platform alone. The answers are assigned
        // anew rather than appended, so one left unused where nothing scans does not pile up.
        host.opened.clear();
        host.pageAnswers = {std::any(true)};
        await(state->scanImport());
        EXPECT_EQ(host.openedCount<ProviderServiceScanRequest>(), c.scans ? 1 : 0);
        // The footer does not follow from scanning: macOS scans but has the same text as Windows
        // and Linux, while the two phone platforms have their own.
        EXPECT_EQ(ProviderScreenState::keysFooterKey(), u(c.footer));
    }
    // Set by the scans that were answered with true; the desktop turns without a scanner add
    // nothing to it.
    EXPECT_TRUE(state->changed());
}

// Blocks what the test storefront's real policy blocks, as the installed regional rule.
class StorefrontServicePolicyOf final : public ServicePolicy {
public:
    // Registers its own address as the rule in force, so the object must stay where it is until
    // the destructor has taken it out again.
    explicit StorefrontServicePolicyOf(StorefrontPolicy& policy)
        : policy_(policy) {
        servicePolicy::install(this);
    }
    // Leaves no rule installed rather than bringing back an earlier one, so two of these must not
    // overlap.
    ~StorefrontServicePolicyOf() override { servicePolicy::install(nullptr); }

    bool blocks(const QString& baseUrl, const QString& model,
                const QString& presetId) const override {
        return policy_.blocks(baseUrl, model, presetId);
    }
    // Completes at once for any service, so blocks() alone carries the rule here.
    QCoro::Task<> requireAllowed(const QString&, const QString&, const QString&) override {
        co_return;
    }

private:
    // Only borrowed: the storefront of the fixture outlives the rule, which is a local of the
    // test.
    StorefrontPolicy& policy_;
};

TEST_F(ProviderScreenStateTest, TheRegionalRuleRebuildsThePresetsWhileShown) {
    const StorefrontServicePolicyOf rule(storefront.policy);
    int rebuilt = 0;
    QObject::connect(state.get(), &ProviderScreenState::presetGroupsChanged, [&] { ++rebuilt; });
    // The rule is installed but nothing is restricted yet, so the international group still has
    // all seven presets.
    EXPECT_EQ(state->presetGroups()[1].presets.size(), 7u);
    storefront.restrictVendor();
    // At least one signal is asked for, not an exact number: the restriction may be announced in
    // several steps.
    EXPECT_GE(rebuilt, 1);
    const std::vector<ProviderPresetGroup>& groups = state->presetGroups();
    ASSERT_EQ(groups.size(), 3u);
    // Seven less the blocked one. The group itself stays, with its header, and so do the other
    // two.
    EXPECT_EQ(groups[1].presets.size(), 6u);
    EXPECT_FALSE(idsOf(groups[1]).contains(u("openai")));
    EXPECT_EQ(groups[1].headerKey, u("i18n.international_providers"));
}

using ProviderScreenKeychain = KeychainChatStoreTest;

// The alias gives these tests a suite name of their own while the fixture stays
// KeychainChatStoreTest.
TEST_F(ProviderScreenKeychain, DeletingThroughThePageRemovesTheKeysOfTheServiceAndItsLinks) {
    const ProviderConfig config{0,      u("Keyed"),          u("https://api.deepseek.com"),
                                u("m"), ApiProtocol::openAi, std::nullopt};
    const qint64 id = await(temp.store->saveProvider(config, u("sk-page-delete")));
    SearchProviderConfig search;
    search.id = u("linked");
    search.name = u("Linked search");
    search.service = SearchService::deepseek;
    search.endpoint = searchService::deepSeekSearchEndpoint();
    // Ties the search service to the text service by id, which is what makes the deletion take it
    // along.
    search.textProviderId = id;
    await(temp.store->saveSearchProvider(search, u("sk-page-delete")));
    const VoiceProviderConfig speech{u("v1"),
                                     u("V"),
                                     VoiceProtocol::deepseek,
                                     u("https://api.deepseek.com/v1"),
                                     u("asr"),
                                     u("tts"),
                                     u("alloy"),
                                     id};
    await(temp.store->saveVoiceProvider(speech, std::nullopt));
    // Entries under the linked services' own names, as an older build could have left them.
    await(keychain->write(secretEntries::search(search.id), u("sk-old-search")));
    await(keychain->write(secretEntries::voice(speech.id), u("sk-old-voice")));
    // The three names under which keys may lie: one for the service and one for each of its two
    // links.
    const QStringList entries{secretEntries::provider(id), secretEntries::search(search.id),
                              secretEntries::voice(speech.id)};
    for (const QString& entry : entries) {
        // The entries have to be found first. Otherwise their absence after the deletion would
        // prove nothing.
        ASSERT_TRUE(testsupport::secretToolSearch(serviceName, entry).contains(entry))
            << entry.toStdString();
    }

    // Host and storefront are declared before the state built over them, so they are destroyed
    // after it.
    FakePageHost host;
    TestStorefront storefront;
    ProviderScreenState state(*temp.store, host, storefront.policy);
    await(state.load());
    host.alertAnswers = {1};
    await(state.deleteService(state.providers().front()));
    EXPECT_TRUE(state.providers().empty());
    for (const QString& entry : entries) {
        EXPECT_FALSE(testsupport::secretToolSearch(serviceName, entry).contains(entry))
            << entry.toStdString();
    }
    const QList<SearchProviderConfig> searches = await(temp.store->searchProviders());
    // Asks only that no linked service is left; the list need not be empty.
    EXPECT_TRUE(std::none_of(searches.begin(), searches.end(),
                             [](const SearchProviderConfig& s) { return s.isLinked(); }));
    EXPECT_TRUE(await(temp.store->voiceProviders()).isEmpty());
}

} // namespace
