/*
 * Drives the memory settings page, the profile editor and the model settings hub as real widgets
 * over a temporary store. Each page gets its parts from the fixture, which also keeps a pointer to
 * the fake host that records opened pages, alerts and closings. Store reads and writes finish
 * later, so the tests click, wait with spinUntil for the page or its state to change, and then
 * look into the store. The last test saves pictures of the pages in light and dark.
 */
#include "settings/widgets/MemoryEditor.h"
#include "settings/widgets/MemorySettingsScreen.h"
#include "settings/widgets/ModelSettingsScreen.h"

#include "core/ChatStore.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"
#include "settings/MemoryEditorState.h"
#include "settings/MemorySettingsScreenState.h"
#include "settings/SettingsPreview.h"
#include "ui/AppTheme.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"

#include "support/EnglishTexts.h"
#include "support/FakePageHost.h"
#include "support/ParkedDatabase.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"
#include "support/widgets/Clicks.h"
#include "support/widgets/GalleryFrames.h"

#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using testsupport::u;

using testsupport::click;

// Each pair is two code points but three UTF-16 units, since the emoji needs a surrogate pair. A
// count of 400 thus gives 800 code points in a string of size 1200, which tells the two ways of
// counting apart.
QString emojiPairs(int count) {
    QString text;
    for (int i = 0; i < count; ++i) {
        text += u("\U0001F600a");
    }
    return text;
}

class MemoryPagesTest : public testing::Test {
protected:
    SettingsPageParts parts() {
        // The page owns the host made here, and fake points to the newest one. It must not be used
        // before a page has asked for its host or after that page is gone.
        return {*temp.store, [this](QWidget*) {
                    auto host = std::make_unique<FakePageHost>();
                    fake = host.get();
                    return std::unique_ptr<PageHost>(std::move(host));
                }};
    }
    template <typename Page> void showPage(Page& page) {
        page.resize(520, 760);
        page.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    }
    // Shown and loaded.
    std::unique_ptr<MemorySettingsScreen> memoryPage() {
        auto page = std::make_unique<MemorySettingsScreen>(parts());
        showPage(*page);
        // The switch does not exist until the first read is done, so its appearance marks the end
        // of loading.
        EXPECT_TRUE(spinUntil([&] { return page->memorySwitch() != nullptr; }));
        return page;
    }
    // Writes the setting past the page, so it has to be called before a page that should load the
    // value.
    void put(QLatin1String key, const char* value) {
        await(temp.store->saveSetting(key, u(value)));
    }

    TempChatStore temp;
    FakePageHost* fake = nullptr;
};

TEST_F(MemoryPagesTest, OnlyTheSpinnerShowsUntilTheFirstRead) {
    MemorySettingsScreen page(parts());
    {
        // Holds the database's work for the length of this block, so the first read cannot finish
        // while the spinner is checked. Leaving the block lets it go on.
        const ParkedDatabase parked(*temp.store);
        showPage(page);
        ASSERT_NE(page.indicator(), nullptr);
        EXPECT_TRUE(page.indicator()->isVisible());
        EXPECT_EQ(page.memorySwitch(), nullptr);
        EXPECT_EQ(page.editRow(), nullptr);
    }
    ASSERT_TRUE(spinUntil([&] { return page.memorySwitch() != nullptr; }));
    EXPECT_EQ(page.indicator(), nullptr);
}

TEST_F(MemoryPagesTest, WithMemoryOffTheDefaultSwitchShowsItsValueAndDoesNotReact) {
    put(settingsKeys::memoryInGlobalPrompt, "1");
    const auto page = memoryPage();
    EXPECT_FALSE(page->memorySwitch()->isOn());
    EXPECT_TRUE(page->defaultSwitch()->isOn());
    EXPECT_FALSE(page->defaultSwitch()->isEnabled());
    click(page->defaultSwitch());
    // Gives a change queued by the click the chance to run, so the checks below would see it.
    QTest::qWait(0);
    EXPECT_TRUE(page->defaultSwitch()->isOn());
    EXPECT_EQ(await(temp.store->setting(settingsKeys::memoryInGlobalPrompt)), u("1"));
    EXPECT_EQ(page->editRow()->subtitleText()->key(), u("i18n.not_set_short"));
    EXPECT_EQ(page->clearRow(), nullptr) << "no profile, nothing to clear";
}

// An absent default reads as off while memory is off and as on once memory is on. The page has to
// show that change although no value for the default is stored.
TEST_F(MemoryPagesTest, TurningMemoryOnWithTheDefaultAbsentShowsItOnAtOnce) {
    const auto page = memoryPage();
    ASSERT_FALSE(page->defaultSwitch()->isOn());
    click(page->memorySwitch());
    ASSERT_TRUE(spinUntil([&] {
        return page->defaultSwitch() != nullptr && page->defaultSwitch()->isOn() &&
               page->defaultSwitch()->isEnabled();
    }));
    EXPECT_TRUE(page->memorySwitch()->isOn());
    EXPECT_EQ(await(temp.store->setting(settingsKeys::memoryInGlobalPrompt)), std::nullopt)
        << "nothing else is written";

    click(page->defaultSwitch());
    // The state's value is a third case beside true and false when absent, so the test compares it
    // with false instead of negating it.
    ASSERT_TRUE(spinUntil([&] { return page->state().fields().defaultForChats == false; }));
    EXPECT_FALSE(page->defaultSwitch()->isOn());
    EXPECT_EQ(await(temp.store->setting(settingsKeys::memoryInGlobalPrompt)), u("0"));
}

TEST_F(MemoryPagesTest, AFailedSwitchWriteFlipsTheSwitchBack) {
    const auto page = memoryPage();
    // The trigger aborts inserts into the settings table, so the write fails inside the database
    // and takes the page's real failure path.
    temp.query([](SqliteConnection& c) {
        c.execute("CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, "
                  "'refused'); END");
    });
    int changes = 0;
    // Connected before the click, so the change that reports the failed write is counted.
    QObject::connect(&page->state(), &MemorySettingsScreenState::changed, [&] { ++changes; });
    click(page->memorySwitch());
    ASSERT_TRUE(spinUntil([&] { return changes == 1; }));
    QTest::qWait(0);
    EXPECT_FALSE(page->memorySwitch()->isOn());
    // The switch going back is the whole answer to the failure: no alert is raised.
    EXPECT_TRUE(fake->alerts.empty());
    temp.query([](SqliteConnection& c) { c.execute("DROP TRIGGER refuse"); });
}

TEST_F(MemoryPagesTest, TheProfileRowPreviewsOnOneLineAndClearingRemovesTheClearRow) {
    const struct {
        const char* name;
        QString profile;
        // 40 letters are cut to 36 and an ellipsis. In the second case runs of spaces, tabs and
        // line breaks become single spaces, and the 35 characters that remain fit without a cut.
        QString preview;
    } cases[] = {
        {"40 characters", QString(40, QLatin1Char('p')), QString(36, QLatin1Char('p')) + u("…")},
        {"line breaks", u("likes tea\n\nworks   nights\tand weekends"),
         u("likes tea works nights and weekends")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        await(temp.store->saveMemoryProfile(c.profile));
        const auto page = memoryPage();
        EXPECT_EQ(page->editRow()->subtitleText()->key(), c.preview);
        // The row and the shared function must agree, so the page cannot shorten the text in its
        // own way.
        EXPECT_EQ(settingsPreview(c.profile), c.preview);
        ASSERT_NE(page->clearRow(), nullptr);
    }
    // The pages of the loop are gone and their hosts with them. This new page sets fake again
    // before an answer is queued on it.
    const auto page = memoryPage();
    const qint64 before = await(temp.store->memoryRevision());
    // Answer 1 is the one that confirms, as the profile is empty afterwards.
    fake->alertAnswers = {1};
    click(page->clearRow());
    ASSERT_TRUE(spinUntil([&] { return page->state().fields().profile.isEmpty(); }));
    QTest::qWait(0);
    EXPECT_EQ(page->clearRow(), nullptr);
    EXPECT_EQ(page->editRow()->subtitleText()->key(), u("i18n.not_set_short"));
    // Clearing counts as one change of the memory, not as several.
    EXPECT_EQ(await(temp.store->memoryRevision()), before + 1);
}

TEST_F(MemoryPagesTest, TheEditRowOpensTheEditorOnTheStoredProfile) {
    await(temp.store->saveMemoryProfile(u("likes tea")));
    const auto page = memoryPage();
    click(page->editRow());
    ASSERT_TRUE(spinUntil([&] { return fake->openedCount<MemoryEditorRequest>() == 1; }));
    EXPECT_EQ(fake->lastOpened<MemoryEditorRequest>()->profile, u("likes tea"));
}

TEST_F(MemoryPagesTest, APasteOf900CodePointsIsSavedAsTheFirst800) {
    // The two leading spaces show the order of the steps. Trimming first and then keeping 800 code
    // points gives 400 pairs, while cutting first would leave 798 code points, or 399 pairs, after
    // the trim.
    const QString pasted = u("  ") + emojiPairs(450) + u("\n ");
    MemoryEditor editor(MemoryEditorRequest{u("old")}, parts());
    showPage(editor);
    EXPECT_EQ(editor.profileArea()->text(), u("old"));
    EXPECT_FALSE(editor.profileArea()->edit()->placeholderText().isEmpty());
    // What a paste of plain text does: the selection replaced by the text.
    editor.profileArea()->edit()->selectAll();
    editor.profileArea()->edit()->insertPlainText(pasted);
    EXPECT_EQ(editor.profileArea()->text(), pasted) << "the field itself sets no limit";
    EXPECT_EQ(editor.state().profile(), pasted);
    click(editor.saveButton());
    // Checked before the event loop runs again, so the button has to be disabled in the click
    // itself. This keeps a second click from saving twice.
    EXPECT_FALSE(editor.saveButton()->isEnabled()) << "disabled while saving";
    // The editor closes after its save, so the store can be read once the host has recorded the
    // closing.
    ASSERT_TRUE(spinUntil([&] { return !fake->closedWith.empty(); }));
    const QString kept = await(temp.store->memoryProfile());
    EXPECT_EQ(kept, emojiPairs(400));
    EXPECT_EQ(text::codePointLength(kept), 800);
}

TEST_F(MemoryPagesTest, TheHubsRowsOpenTheirPages) {
    ModelSettingsScreen hub(parts());
    showPage(hub);
    EXPECT_EQ(hub.memoryRow()->subtitleText()->key(), u("i18n.memory_settings_summary"));
    EXPECT_EQ(hub.promptsRow()->subtitleText()->key(), u("i18n.global_and_model_prompts"));
    const struct {
        const char* name;
        IosRow* row;
        std::function<bool()> opened;
    } cases[] = {
        {"memory", hub.memoryRow(),
         [&] { return fake->openedCount<MemorySettingsRequest>() == 1; }},
        {"services", hub.servicesRow(),
         [&] { return fake->openedCount<ProviderScreenRequest>() == 1; }},
        {"prompts", hub.promptsRow(),
         [&] { return fake->openedCount<PromptSettingsRequest>() == 1; }},
        {"context", hub.contextRow(),
         [&] {
             const auto* request = fake->lastOpened<ChatContextRequest>();
             // The context page also serves the agent, so the kind of request alone does not prove
             // that the right one was opened.
             return request != nullptr && !request->forAgent;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click(c.row);
        EXPECT_TRUE(spinUntil(c.opened));
    }
    // Four clicks and four pages: no row opened a second page beside its own.
    EXPECT_EQ(fake->opened.size(), 4u);
}

TEST_F(MemoryPagesTest, ShotsOfTheMemoryPagesAndTheHub) {
    const EnglishTexts english;
    const GalleryFrames frames{};
    // The palette is shared by the whole program, so it is put back at the end for the tests that
    // follow.
    const IosPalette saved = IosColors::current();
    const QString longProfile =
        u("Works as a night-shift nurse in Lyon and studies Japanese on weekends. Prefers short, "
          "plain answers with metric units, and likes recipes without meat.");
    for (const bool dark : {false, true}) {
        const QString look = dark ? u("dark") : u("light");
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        {
            MemorySettingsScreen page(parts());
            // Declared after the page, so the database is released before the page is destroyed.
            const ParkedDatabase parked(*temp.store);
            showPage(page);
            frames.hold();
            frames.save(page.grab().toImage(), u("memory-loading-%1").arg(look));
        }
        // The dark round starts with the long profile and the enabled memory that the light round
        // left, so both are reset first.
        await(temp.store->saveMemoryProfile(QString()));
        await(temp.store->setMemoryEnabled(false));
        {
            const auto page = memoryPage();
            frames.hold();
            frames.save(page->grab().toImage(), u("memory-off-%1").arg(look));
        }
        await(temp.store->setMemoryEnabled(true));
        await(temp.store->saveMemoryProfile(longProfile));
        {
            const auto page = memoryPage();
            frames.hold();
            frames.save(page->grab().toImage(), u("memory-long-profile-%1").arg(look));
        }
        {
            // The editor takes its text from the request and not from the store, so the long
            // profile is passed in here.
            MemoryEditor editor(MemoryEditorRequest{longProfile}, parts());
            showPage(editor);
            frames.hold();
            frames.save(editor.grab().toImage(), u("memory-editor-%1").arg(look));
        }
        {
            ModelSettingsScreen hub(parts());
            showPage(hub);
            frames.hold();
            frames.save(hub.grab().toImage(), u("model-settings-%1").arg(look));
        }
    }
    applyAppTheme(saved);
}

} // namespace
