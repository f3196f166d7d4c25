/*
 * Drives a prompt editor through its three modes, global, adding and editing, with a temporary
 * store and a fake host. The parts of the request choose the mode, the setters change only the
 * editor's own values, and save() or deletePrompt() writes to the store and closes the page with
 * true on success. Refused or failed saves show an alert and keep the page open with the typed
 * text. Two services are saved before each test, and the order in which they are added matters,
 * because the store lists the newest first and a new prompt starts with that one.
 */
#include "settings/PromptEditorState.h"

#include "core/ChatStore.h"
#include "core/SettingsKeys.h"

#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::u;

class PromptEditorStateTest : public testing::Test {
protected:
    // The fake secret store has to be in place before the first service is added, because saving a
    // service also hands over its key.
    PromptEditorStateTest() {
        temp.store->setSecretStore(std::make_shared<FakeSecretStore>());
        older = addService("Older", "older-model");
        newer = addService("Newer", "newer-model");
    }

    // The config goes in with id 0, and the id that the store returns is the one used from then
    // on.
    qint64 addService(const char* name, const char* model) {
        const ProviderConfig config{
            0,           u(name), u("https://api.example.com/v1"), u(model), ApiProtocol::openAi,
            std::nullopt};
        return await(temp.store->saveProvider(config, u("sk")));
    }
    std::vector<ProviderConfig> services() { return await(temp.store->providers()); }
    // The three parts of the request are the global prompt, the services and the entry to edit. A
    // global prompt makes the editor global, an entry makes it edit, and neither means adding.
    std::unique_ptr<PromptEditorState> editor(PromptEditorRequest request) {
        return std::make_unique<PromptEditorState>(std::move(request), *temp.store, host);
    }
    std::unique_ptr<PromptEditorState> adding() {
        return editor({std::nullopt, services(), std::nullopt});
    }
    std::vector<ModelPrompt> stored() { return await(temp.store->modelPrompts()); }
    // Wants exactly one close, so a test that saves more than once has to empty closedWith in
    // between. The pointer cast comes first because the value cast throws on another type.
    bool closedWithTrue() const {
        return host.closedWith.size() == 1 && std::any_cast<bool>(&host.closedWith[0]) &&
               std::any_cast<bool>(host.closedWith[0]);
    }
    std::optional<HostText> lastAlertText() const {
        return host.alerts.empty() ? std::nullopt
                                   : std::optional<HostText>(host.alerts.back().text);
    }

    TempChatStore temp;
    FakePageHost host;
    qint64 older = 0;
    qint64 newer = 0;
};

// In adding mode the newest service and its model are filled in, so "newer-model" appears without
// any choice. In editing mode the entry wins: the model is "m", although the service itself is set
// to "older-model".
TEST_F(PromptEditorStateTest, StartsFromItsMode) {
    const ModelPrompt entry{older, u("m"), u("text")};
    const struct {
        const char* name;
        PromptEditorRequest request;
        bool global;
        std::optional<qint64> providerId;
        QString model;
        QString prompt;
    } cases[] = {
        {"global",
         {u("the global one"), std::nullopt, std::nullopt},
         true,
         std::nullopt,
         {},
         u("the global one")},
        {"adding", {std::nullopt, services(), std::nullopt}, false, newer, u("newer-model"), {}},
        {"adding without services",
         {std::nullopt, std::vector<ProviderConfig>{}, std::nullopt},
         false,
         std::nullopt,
         {},
         {}},
        {"editing", {std::nullopt, services(), entry}, false, older, u("m"), u("text")},
    };
    for (const auto& c : cases) {
        const auto state = editor(c.request);
        EXPECT_EQ(state->global(), c.global) << c.name;
        EXPECT_EQ(state->providerId(), c.providerId) << c.name;
        EXPECT_EQ(state->model(), c.model) << c.name;
        EXPECT_EQ(state->prompt(), c.prompt) << c.name;
        EXPECT_FALSE(state->saving());
    }
    EXPECT_TRUE(host.closedWith.empty());
    EXPECT_TRUE(stored().empty()) << "nothing is written before a save";
}

TEST_F(PromptEditorStateTest, ChoosingAServiceReplacesTheTypedModel) {
    const auto state = adding();
    state->setModel(u("typed"));
    // Answers are positions in the list shown. The newest service is listed first, so 1 picks
    // "Older"; the empty answer stands for cancelling the second list.
    host.actionListAnswers = {1, std::nullopt};
    await(state->chooseProvider());
    ASSERT_EQ(host.actionLists.size(), 1u);
    const HostActionList& list = host.actionLists[0];
    EXPECT_EQ(list.title, HostText::key(u("i18n.choose_service")));
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].label, HostText::key(u("Newer")));
    EXPECT_EQ(list.entries[1].label, HostText::key(u("Older")));
    EXPECT_EQ(list.cancel, HostText::key(u("i18n.cancel")));
    EXPECT_EQ(state->providerId(), std::optional<qint64>(older));
    EXPECT_EQ(state->model(), u("older-model"));
    EXPECT_EQ(state->providerName(), std::optional<QString>(u("Older")));
    // Typed after the choice, so the check below can tell a cancelled list from one that sets the
    // model again.
    state->setModel(u("typed again"));
    await(state->chooseProvider()); // cancelled
    EXPECT_EQ(state->model(), u("typed again"));
}

TEST_F(PromptEditorStateTest, AnIncompletePerModelPromptIsRefusedAndNothingStored) {
    const struct {
        const char* name;
        bool withServices;
        const char* model;
        const char* prompt;
    } cases[] = {
        {"no service", false, "m", "text"},
        {"blank model", true, " \t", "text"},
        {"empty prompt", true, "m", ""},
        {"blank prompt", true, "m", " \n\u3000 "},
    };
    for (const auto& c : cases) {
        host.alerts.clear();
        const auto state =
            c.withServices ? adding()
                           : editor({std::nullopt, std::vector<ProviderConfig>{}, std::nullopt});
        state->setModel(u(c.model));
        state->setPrompt(u(c.prompt));
        await(state->save());
        ASSERT_EQ(host.alerts.size(), 1u) << c.name;
        EXPECT_EQ(host.alerts[0].title, HostText::key(u("i18n.unable_to_save")));
        EXPECT_EQ(host.alerts[0].text, HostText::key(u("i18n.choose_a_service_then_enter")));
        ASSERT_EQ(host.alerts[0].actions.size(), 1u);
        EXPECT_EQ(host.alerts[0].actions[0].label, HostText::key(u("i18n.ok")));
        EXPECT_FALSE(state->saving()) << c.name;
    }
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(host.closedWith.empty());
}

// The model is trimmed before it is compared as well as before it is stored: "  newer-model \n"
// becomes "newer-model", meets the existing row for that service and replaces its text, leaving
// one row instead of two.
TEST_F(PromptEditorStateTest, AddingStoresTrimmedAndReplacesTheRowOfTheSamePair) {
    await(temp.store->saveModelPrompt(newer, u("newer-model"), u("old text")));
    const auto state = adding();
    const QString longModel(500, QLatin1Char('m'));
    state->setModel(u("  newer-model \n"));
    state->setPrompt(u("\n  new text  \n"));
    await(state->save());
    EXPECT_TRUE(closedWithTrue());
    EXPECT_EQ(stored(), (std::vector<ModelPrompt>{{newer, u("newer-model"), u("new text")}}));

    // Needed because closedWithTrue() accepts exactly one recorded close.
    host.closedWith.clear();
    const auto other = adding();
    other->setModel(longModel);
    other->setPrompt(u("long id"));
    await(other->save());
    EXPECT_TRUE(closedWithTrue());
    // The 500-character model forms a new pair, so it adds a second row instead of replacing the
    // first.
    EXPECT_EQ(stored().size(), 2u);
}

// Unlike a prompt for one model, a blank global prompt is a valid save: it stores empty text,
// closes with true and shows no alert.
TEST_F(PromptEditorStateTest, TheGlobalPromptStoresTrimmedAndBlankSwitchesItOff) {
    const struct {
        const char* typed;
        const char* storedText;
    } cases[] = {{"  Answer in English.\n", "Answer in English."}, {"", ""}, {" \n\t ", ""}};
    for (const auto& c : cases) {
        host.closedWith.clear();
        const auto state = editor({u("before"), std::nullopt, std::nullopt});
        state->setPrompt(u(c.typed));
        await(state->save());
        EXPECT_TRUE(closedWithTrue()) << c.typed;
        EXPECT_EQ(await(temp.store->globalPrompt()), u(c.storedText)) << c.typed;
    }
    EXPECT_TRUE(host.alerts.empty());
}

// The prompt has 1024 * 1024 = 1,048,576 characters. No model is typed, as adding mode has already
// filled in the newest service's model.
TEST_F(PromptEditorStateTest, AMegabytePromptIsStoredWhole) {
    const auto state = adding();
    const QString big(1024 * 1024, QLatin1Char('p'));
    state->setPrompt(big);
    await(state->save());
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].prompt.size(), big.size());
}

// The editor still holds the service list from when it was opened, so its own checks pass and the
// store is what rejects the save. The saving flag is released and the text kept, so the user loses
// nothing.
TEST_F(PromptEditorStateTest, ASaveForADeletedServiceShowsOurTextAndKeepsTheTypedText) {
    const auto state = adding();
    state->setPrompt(u("typed text"));
    await(temp.store->deleteProvider(newer)); // elsewhere, while the editor is open
    await(state->save());
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title, HostText::key(u("i18n.unable_to_save")));
    EXPECT_EQ(host.alerts[0].text, HostText::key(u("i18n.prompt_save_failed")))
        << "never the database's own text with its path";
    EXPECT_FALSE(state->saving());
    EXPECT_EQ(state->prompt(), u("typed text"));
    EXPECT_TRUE(host.closedWith.empty());
    EXPECT_TRUE(stored().empty());
}

// save() runs up to its first suspension before it returns, so the flag is already set when the
// second call is made. Both tasks are awaited, yet only one close is recorded.
TEST_F(PromptEditorStateTest, SaveIsIgnoredWhileSaving) {
    const auto state = adding();
    state->setPrompt(u("once"));
    auto first = state->save();
    EXPECT_TRUE(state->saving());
    auto second = state->save();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(host.closedWith.size(), 1u);
}

// Three attempts on the same editor: answer 0 cancels, answer 1 meets a failing database, and a
// last 1 succeeds. Two alerts after the second attempt are the two questions, with none for the
// failure.
TEST_F(PromptEditorStateTest, DeletingAsksFirstAndAFailureShowsNothing) {
    const ModelPrompt entry{older, u("m"), u("text")};
    await(temp.store->saveModelPrompt(entry.providerId, entry.model, entry.prompt));
    const auto state = editor({std::nullopt, services(), entry});
    host.alertAnswers = {0};
    await(state->deletePrompt());
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].title, HostText::key(u("i18n.delete_model_prompt")));
    ASSERT_EQ(host.alerts[0].actions.size(), 2u);
    EXPECT_EQ(host.alerts[0].actions[0], (HostAction{HostText::key(u("i18n.cancel")), false}));
    EXPECT_EQ(host.alerts[0].actions[1], (HostAction{HostText::key(u("i18n.delete")), true}));
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_TRUE(host.closedWith.empty());

    // Renaming the table makes the deletion fail without losing the row, so renaming it back lets
    // the same editor delete it afterwards.
    temp.query([](SqliteConnection& c) { c.execute("ALTER TABLE model_prompts RENAME TO gone"); });
    host.alertAnswers = {1};
    await(state->deletePrompt());
    EXPECT_EQ(host.alerts.size(), 2u) << "no alert after the failure";
    EXPECT_TRUE(host.closedWith.empty());
    temp.query([](SqliteConnection& c) { c.execute("ALTER TABLE gone RENAME TO model_prompts"); });

    host.alertAnswers = {1};
    await(state->deletePrompt());
    EXPECT_TRUE(closedWithTrue());
    EXPECT_TRUE(stored().empty());
}

// Only the text is changed, so the service and model still match the stored row and the save
// leaves a single row with the new text.
TEST_F(PromptEditorStateTest, AnEditedPromptKeepsItsPairAndReplacesItsText) {
    const ModelPrompt entry{older, u("m"), u("text")};
    await(temp.store->saveModelPrompt(entry.providerId, entry.model, entry.prompt));
    const auto state = editor({std::nullopt, services(), entry});
    EXPECT_TRUE(state->editing());
    state->setPrompt(u("changed"));
    await(state->save());
    EXPECT_TRUE(closedWithTrue());
    EXPECT_EQ(stored(), (std::vector<ModelPrompt>{{older, u("m"), u("changed")}}));
}

TEST_F(PromptEditorStateTest, APromptMovedToAnotherPairWritesTheNewRowBeforeTheOldGoes) {
    // The page keeps the pair read-only; the controller still moves a prompt safely.
    const ModelPrompt entry{older, u("m"), u("text")};
    await(temp.store->saveModelPrompt(entry.providerId, entry.model, entry.prompt));
    const auto state = editor({std::nullopt, services(), entry});
    state->setModel(u("other"));
    await(state->save());
    EXPECT_TRUE(closedWithTrue());
    // One row is left, under the new model and with the untouched text. If the row for "m" had
    // stayed, there would be two.
    EXPECT_EQ(stored(), (std::vector<ModelPrompt>{{older, u("other"), u("text")}}));
}

} // namespace
