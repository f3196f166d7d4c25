/*
 * Runs the prompt list and the prompt editor against a temporary store, with a fake page host in
 * place of real navigation. The list reads the store when shown and again after an editor it
 * opened is done; the editor works on the request it is given and writes to the store when saved.
 * Tests queue answers in the host before a click and afterwards read from it which page was
 * opened, what was asked and whether the page closed. Store work finishes later than the click
 * that starts it, so results are waited for.
 */
#include "settings/widgets/PromptEditor.h"
#include "settings/widgets/PromptSettingsScreen.h"

#include "core/ChatStore.h"
#include "i18n/I18n.h"
#include "settings/PromptEditorState.h"
#include "settings/PromptSettingsScreenState.h"
#include "settings/SettingsPreview.h"
#include "ui/AppTheme.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"

#include "support/EnglishTexts.h"
#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"
#include "support/widgets/Clicks.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/RowValue.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using testsupport::u;

using testsupport::rowsOf;

using testsupport::valueOf;

using testsupport::click;

class PromptPagesTest : public testing::Test {
protected:
    // Swaps in the fake secret store before a test can save a service, so the keys stay out of the
    // system keyring.
    PromptPagesTest() { temp.store->setSecretStore(std::make_shared<FakeSecretStore>()); }

    SettingsPageParts parts() {
        // Each page gets a host of its own and fake points to the newest one. After a second page
        // is made, the first page's host can no longer be reached through it.
        return {*temp.store, [this](QWidget*) {
                    auto host = std::make_unique<FakePageHost>();
                    fake = host.get();
                    return std::unique_ptr<PageHost>(std::move(host));
                }};
    }
    qint64 addService(const char* name, const char* model) {
        const ProviderConfig config{
            0,           u(name), u("https://api.example.com/v1"), u(model), ApiProtocol::openAi,
            std::nullopt};
        return await(temp.store->saveProvider(config, u("sk")));
    }
    // Shows the list and waits for its first read; loads counts every read that arrived.
    std::unique_ptr<PromptSettingsScreen> shownList() {
        auto page = std::make_unique<PromptSettingsScreen>(parts());
        page->resize(520, 760);
        // The counter is reset and the signal connected before the page is shown, since showing
        // starts the read. Connecting afterwards could miss the first arrival and leave the wait
        // below to time out.
        loads = 0;
        QObject::connect(&page->state(), &PromptSettingsScreenState::loaded, [this] { ++loads; });
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        EXPECT_TRUE(spinUntil([&] { return loads > 0; }));
        return page;
    }
    // The parts of the request decide the form. A global text alone opens the global prompt,
    // services alone open an empty form for a new model prompt, and services with a stored entry
    // open that entry for editing.
    std::unique_ptr<PromptEditor> editor(PromptEditorRequest request) {
        auto page = std::make_unique<PromptEditor>(std::move(request), parts());
        page->resize(520, 760);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }
    std::vector<ProviderConfig> services() { return await(temp.store->providers()); }

    TempChatStore temp;
    FakePageHost* fake = nullptr;
    int loads = 0;
};

TEST_F(PromptPagesTest, WithoutServicesTheAddRowIsInactiveAndTheHintShows) {
    const auto page = shownList();
    EXPECT_EQ(valueOf(page->globalRow())->key(), u("i18n.not_set_short"));
    EXPECT_FALSE(page->addRow()->isEnabled());
    EXPECT_FALSE(page->addRow()->tappable());
    EXPECT_TRUE(page->hint()->isVisible());
    EXPECT_EQ(page->hint()->key(), u("i18n.add_a_model_service_hint"));
    click(page->addRow());
    // Gives the event loop a turn, so an editor opened late by the click would be counted before
    // the check for zero.
    QTest::qWait(0);
    EXPECT_EQ(fake->openedCount<PromptEditorRequest>(), 0);
}

TEST_F(PromptPagesTest, TheListShowsPreviewsAndTheServiceNamesAndOpensTheEditor) {
    const qint64 a = addService("Alpha", "a-1");
    // Line breaks and repeated spaces check the one-line preview: the row is expected to show
    // "Answer briefly and kindly." with single spaces.
    await(temp.store->saveGlobalPrompt(u("Answer\n\n  briefly   and kindly.")));
    await(temp.store->saveModelPrompt(a, u("a-1"), QString(40, QLatin1Char('p'))));
    await(temp.store->saveModelPrompt(a, u("a-2"), u("two")));
    const auto page = shownList();
    EXPECT_EQ(valueOf(page->globalRow())->key(), u("Answer briefly and kindly."));
    EXPECT_TRUE(page->addRow()->isEnabled());
    EXPECT_FALSE(page->hint()->isVisible());
    const QList<IosRow*> rows = rowsOf(page->perModelSection());
    // Two stored prompts and the add row make three. The prompt for a-2 is listed as well,
    // although the service itself was saved with a-1.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->titleText()->key(), u("a-1"));
    // Builds the expected text with settingsPreview itself, so the test holds whatever length the
    // preview is cut to.
    EXPECT_EQ(valueOf(rows[0])->key(),
              u("Alpha \u00B7 ") + settingsPreview(QString(40, QLatin1Char('p'))));
    EXPECT_EQ(valueOf(rows[1])->key(), u("Alpha \u00B7 two"));

    click(rows[1]);
    ASSERT_TRUE(spinUntil([&] { return fake->openedCount<PromptEditorRequest>() == 1; }));
    EXPECT_EQ(fake->lastOpened<PromptEditorRequest>()->modelPrompt->model, u("a-2"));
    click(page->globalRow());
    ASSERT_TRUE(spinUntil([&] { return fake->openedCount<PromptEditorRequest>() == 2; }));
    EXPECT_TRUE(fake->lastOpened<PromptEditorRequest>()->globalPrompt.has_value());
    click(page->addRow());
    ASSERT_TRUE(spinUntil([&] { return fake->openedCount<PromptEditorRequest>() == 3; }));
    EXPECT_FALSE(fake->lastOpened<PromptEditorRequest>()->modelPrompt.has_value());
    // One read when the list was shown and one after each of the three editors: 1 + 3 = 4.
    ASSERT_TRUE(spinUntil([&] { return loads == 4; })) << "read again after each editor";
}

TEST_F(PromptPagesTest, TheEditorBindsItsFieldsAndShowsSaving) {
    addService("Older", "older-model");
    addService("Newer", "newer-model");
    const auto page = editor({std::nullopt, services(), std::nullopt});
    EXPECT_EQ(page->frame()->appBar()->titleText()->key(), u("i18n.model_prompts"));
    EXPECT_EQ(page->deleteButton(), nullptr);
    // The service saved last is offered first, and its model fills the field. The list of choices
    // is therefore Newer, Older, and the queued answer 1 picks Older.
    EXPECT_EQ(valueOf(page->serviceRow())->key(), u("Newer"));
    EXPECT_EQ(page->modelField()->text(), u("newer-model"));
    EXPECT_FALSE(page->modelField()->edit()->isReadOnly());

    fake->actionListAnswers = {1};
    click(page->serviceRow());
    ASSERT_TRUE(spinUntil([&] { return page->modelField()->text() == u("older-model"); }));
    EXPECT_EQ(valueOf(page->serviceRow())->key(), u("Older"));

    QTest::keyClicks(page->promptArea()->edit(), u("Use metric units."));
    EXPECT_EQ(page->state().prompt(), u("Use metric units."));
    // Emptied first because key clicks are added to the text already there, and the field still
    // holds the model id that came with the chosen service.
    page->modelField()->edit()->clear();
    QTest::keyClicks(page->modelField()->edit(), u("typed-id"));
    EXPECT_EQ(page->state().model(), u("typed-id"));

    click(page->saveButton());
    ASSERT_TRUE(spinUntil([&] { return !fake->closedWith.empty(); }));
    const std::vector<ModelPrompt> stored = await(temp.store->modelPrompts());
    ASSERT_EQ(stored.size(), 1u);
    // The typed id is what gets stored, so a model name may differ from the one saved with the
    // service.
    EXPECT_EQ(stored[0].model, u("typed-id"));
}

TEST_F(PromptPagesTest, EditingAStoredPromptLocksItsPairAndOffersDelete) {
    const qint64 a = addService("Alpha", "a-1");
    // Handed to the editor only through the request and not saved in the store: the locked fields
    // and the delete button follow from the request alone.
    const ModelPrompt entry{a, u("a-1"), u("text")};
    const auto page = editor({std::nullopt, services(), entry});
    ASSERT_NE(page->deleteButton(), nullptr);
    EXPECT_FALSE(page->serviceRow()->isEnabled());
    EXPECT_TRUE(page->modelField()->edit()->isReadOnly());
    EXPECT_EQ(page->promptArea()->text(), u("text"));
    fake->alertAnswers = {0};
    click(page->deleteButton());
    // Waits for the question and stops there; what the answer leads to is not examined.
    ASSERT_TRUE(spinUntil([&] { return fake->alerts.size() == 1; }));

    const auto global = editor({u("global text"), std::nullopt, std::nullopt});
    EXPECT_EQ(global->frame()->appBar()->titleText()->key(), u("i18n.global_prompt"));
    // A global prompt belongs to no service or model, so these accessors give null. Code that
    // handles both forms has to check before using them.
    EXPECT_EQ(global->serviceRow(), nullptr);
    EXPECT_EQ(global->modelField(), nullptr);
    EXPECT_EQ(global->promptArea()->text(), u("global text"));
}

TEST_F(PromptPagesTest, ShotsOfTheListAndTheEditorAddingAndEditing) {
    const EnglishTexts english;
    const GalleryFrames frames{};
    const qint64 a = addService("Alpha", "alpha-large");
    const qint64 b = addService("Beta", "beta-mini");
    await(temp.store->saveGlobalPrompt(u("You are a careful assistant.\nAnswer in short paragraphs "
                                         "and name your sources.")));
    await(temp.store->saveModelPrompt(a, u("alpha-large"), u("Think step by step.")));
    await(temp.store->saveModelPrompt(b, u("beta-mini"),
                                      u("Reply in English, in at most three sentences, always.")));
    // The theme is global, so the palette from before the loop is kept and applied again at the
    // end.
    const IosPalette saved = IosColors::current();
    for (const bool dark : {false, true}) {
        const char* look = dark ? "dark" : "light";
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        {
            const auto page = shownList();
            frames.hold();
            frames.save(page->grab().toImage(), u("prompts-%1").arg(look));
        }
        {
            const auto page = editor({std::nullopt, services(), std::nullopt});
            frames.hold();
            frames.save(page->grab().toImage(), u("prompt-editor-adding-%1").arg(look));
        }
        {
            const auto page = editor(
                {std::nullopt, services(), ModelPrompt{b, u("beta-mini"), u("Reply briefly.")}});
            frames.hold();
            frames.save(page->grab().toImage(), u("prompt-editor-editing-%1").arg(look));
        }
        {
            const auto page =
                editor({u("You are a careful assistant."), std::nullopt, std::nullopt});
            click(page->saveButton());
            // Checked before the event loop runs again, while the save is still under way, so the
            // frame that follows shows the button in its saving state.
            EXPECT_FALSE(page->saveButton()->isEnabled()) << "saving";
            frames.hold();
            frames.save(page->grab().toImage(), u("prompt-editor-global-%1").arg(look));
            // Lets the save finish and the page close before the block destroys it, so the next
            // pass does not begin with this write still pending.
            ASSERT_TRUE(spinUntil([&] { return !fake->closedWith.empty(); }));
        }
    }
    applyAppTheme(saved);
}

} // namespace
