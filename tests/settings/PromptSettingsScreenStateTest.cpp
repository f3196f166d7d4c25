/*
 * Checks the prompt settings state against a temporary chat store and a fake page host. Each test
 * writes services and prompts through the store, runs load() or edit() to its end with await, then
 * compares the state's fields with what was stored. The state is a snapshot: a later write to the
 * store shows in it only after another load, which edit() does itself once the editor page has
 * closed.
 */
#include "settings/PromptSettingsScreenState.h"

#include "core/ChatStore.h"
#include "core/PageRequests.h"
#include "i18n/I18n.h"

#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::u;

class PromptSettingsScreenStateTest : public testing::Test {
protected:
    PromptSettingsScreenStateTest() {
        // Set before any test body runs, because addService saves a provider together with a key.
        temp.store->setSecretStore(std::make_shared<FakeSecretStore>());
    }

    // The config goes in with id 0; the id to use afterwards is the returned one, which the tests
    // pass on as the owner of model prompts.
    qint64 addService(const char* name, const char* model) {
        const ProviderConfig config{
            0,           u(name), u("https://api.example.com/v1"), u(model), ApiProtocol::openAi,
            std::nullopt};
        return await(temp.store->saveProvider(config, u("sk")));
    }

    TempChatStore temp;
    FakePageHost host;
    // Declared after temp and host because it is built from both, so it is also destroyed before
    // them.
    PromptSettingsScreenState state{*temp.store, host};
};

TEST_F(PromptSettingsScreenStateTest, LoadReadsAllThreeInTheStoresOrder) {
    EXPECT_TRUE(state.globalPrompt().isEmpty());
    EXPECT_TRUE(state.providers().empty());
    EXPECT_TRUE(state.modelPrompts().empty());
    const qint64 a = addService("A", "a-1");
    const qint64 b = addService("B", "b-1");
    await(temp.store->saveGlobalPrompt(u("Be brief.")));
    // Saved as z, y, x and with the later service first, so the order expected below cannot come
    // from the order of insertion.
    await(temp.store->saveModelPrompt(b, u("z"), u("bz")));
    await(temp.store->saveModelPrompt(a, u("y"), u("ay")));
    await(temp.store->saveModelPrompt(a, u("x"), u("ax")));
    await(state.load());
    EXPECT_EQ(state.globalPrompt(), u("Be brief."));
    ASSERT_EQ(state.providers().size(), 2u);
    EXPECT_EQ(state.providers().front().id, b) << "newest first";
    // The prompts of a come before those of b, and x before y within a, although providers() lists
    // b first.
    const std::vector<ModelPrompt> expected{
        {a, u("x"), u("ax")}, {a, u("y"), u("ay")}, {b, u("z"), u("bz")}};
    EXPECT_EQ(state.modelPrompts(), expected);
    EXPECT_EQ(state.providerName(a), u("A"));
    EXPECT_EQ(state.providerName(b + 100), T(u("i18n.deleted_service")));
}

TEST_F(PromptSettingsScreenStateTest, AFailedReadLeavesEveryFieldAsItWas) {
    const qint64 a = addService("A", "a-1");
    await(temp.store->saveGlobalPrompt(u("kept")));
    await(temp.store->saveModelPrompt(a, u("m"), u("p")));
    await(state.load());
    // The last of the three reads fails: none of the fields may change.
    await(temp.store->saveGlobalPrompt(u("changed")));
    // The global prompt is already "changed" in the store, so finding "kept" afterwards shows that
    // nothing is assigned until all reads have succeeded.
    temp.query([](SqliteConnection& c) { c.execute("ALTER TABLE model_prompts RENAME TO gone"); });
    await(state.load());
    EXPECT_EQ(state.globalPrompt(), u("kept"));
    EXPECT_EQ(state.modelPrompts().size(), 1u);
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(PromptSettingsScreenStateTest, EditOpensTheEditorInItsModeAndReadsAgainWhateverItAnswers) {
    const qint64 a = addService("A", "a-1");
    await(temp.store->saveGlobalPrompt(u("old")));
    await(state.load());
    int loads = 0;
    // Connected after the first load, so only the loads that edit() causes are counted.
    QObject::connect(&state, &PromptSettingsScreenState::loaded, [&] { ++loads; });

    // The editor saves before it answers, so the state can show "new" only by reading the store
    // after the page has closed. The request was built earlier and still holds "old".
    host.pageAnswer = [this](const std::any&) -> QCoro::Task<std::any> {
        await(temp.store->saveGlobalPrompt(u("new")));
        co_return std::any(true);
    };
    await(state.edit(true));
    const PromptEditorRequest* global = host.lastOpened<PromptEditorRequest>();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->globalPrompt, std::optional<QString>(u("old")));
    EXPECT_FALSE(global->providers.has_value());
    EXPECT_EQ(state.globalPrompt(), u("new"));

    // From here on the editor closes without a result, and edit() must load again all the same.
    host.pageAnswer = nullptr;
    const ModelPrompt entry{a, u("m"), u("p")};
    await(state.edit(false, entry));
    const PromptEditorRequest* perModel = host.lastOpened<PromptEditorRequest>();
    EXPECT_FALSE(perModel->globalPrompt.has_value());
    ASSERT_TRUE(perModel->providers.has_value());
    EXPECT_EQ(perModel->providers->size(), 1u);
    EXPECT_EQ(perModel->modelPrompt, std::optional<ModelPrompt>(entry));
    await(state.edit(false));
    EXPECT_FALSE(host.lastOpened<PromptEditorRequest>()->modelPrompt.has_value());
    EXPECT_EQ(loads, 3) << "after a save and after two editors closed without one";
}

TEST_F(PromptSettingsScreenStateTest, ADeletedServicesPromptsGoWithItAndAStrayOneIsNamedDeleted) {
    const qint64 a = addService("A", "a-1");
    await(temp.store->saveModelPrompt(a, u("m"), u("p")));
    await(temp.store->deleteProvider(a));
    await(state.load());
    EXPECT_TRUE(state.modelPrompts().empty()) << "the store's cascade";
    EXPECT_EQ(state.providerName(a), T(u("i18n.deleted_service")));
}

} // namespace
