/*
 * Opens the context window page in its chat and agent forms over real preferences and a temporary
 * store, and checks its texts, its check mark and what a click writes. A click starts a write that
 * finishes later, so tests spin until the mark has moved or saving has ended. The mark is compared
 * through the position of a token count in ChatContext::windows, which the rows follow. Two tests
 * hold the database back to look at the time while a write is pending.
 */
#include "chat/widgets/ChatContextScreen.h"

#include "chat/ChatContext.h"
#include "chat/ChatContextScreenState.h"
#include "core/AppPreferences.h"
#include "core/SettingsKeys.h"
#include "ui/AppTheme.h"
#include "ui/IosKit.h"
#include "ui/KitGlyph.h"

#include "support/EnglishTexts.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSystemAppearance.h"
#include "support/ParkedDatabase.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"
#include "support/widgets/Clicks.h"
#include "support/widgets/GalleryFrames.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using testsupport::u;

using testsupport::click;

class ChatContextScreenTest : public testing::Test {
protected:
    // Builds and shows one page, owned by the caller. The factory hands its host over as a
    // unique_ptr and keeps only a plain pointer in fake, which is the latest host made and must
    // not be deleted here.
    std::unique_ptr<ChatContextScreen> shown(bool forAgent) {
        ChatContextPageParts parts{preferences, [this](QWidget*) {
                                       auto host = std::make_unique<FakePageHost>();
                                       fake = host.get();
                                       return std::unique_ptr<PageHost>(std::move(host));
                                   }};
        auto page = std::make_unique<ChatContextScreen>(forAgent, parts);
        page->resize(520, 900);
        page->show();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }
    // The index of the one row with a visible check mark, or none when it is not one.
    static std::optional<int> checkedRow(const ChatContextScreen& page) {
        std::optional<int> checked;
        for (int i = 0; i < page.checkMarks().size(); ++i) {
            if (page.checkMarks()[i]->isVisibleTo(&page)) {
                // A second visible mark makes the result empty, so a page with two checked rows
                // fails the same comparison as a page with none.
                if (checked) {
                    return std::nullopt;
                }
                checked = i;
            }
        }
        return checked;
    }
    // A count that is not in the list gives the list's size, one past the last valid index.
    static int indexOf(int window) {
        return int(std::find(ChatContext::windows.begin(), ChatContext::windows.end(), window) -
                   ChatContext::windows.begin());
    }
    // Asks the store and not the preferences, so it shows what was really written and not just
    // what is held in memory.
    std::optional<QString> stored(QLatin1String key) {
        const QString name = key;
        return await(temp.store->setting(name));
    }

    const EnglishTexts english;
    TempChatStore temp;
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    // Borrows the store, appearance and messenger, so it must be declared after them and is
    // destroyed before them.
    AppPreferences preferences{*temp.store, appearance, messenger};
    FakePageHost* fake = nullptr;
};

TEST_F(ChatContextScreenTest, EachPageShowsItsTextsTheEightWindowsAndTheDefaultChecked) {
    const struct {
        bool forAgent;
        const char* title;
        const char* footer;
        const char* strategy;
        const char* strategyFooter;
    } cases[] = {
        {false, "i18n.context_settings", "i18n.the_budget_includes_prompts_history",
         "i18n.keep_recent_complete_turns", "i18n.when_over_budget_send_recent"},
        {true, "i18n.agent_context", "i18n.agent_context_detail", "i18n.agent_context_strategy",
         "i18n.agent_context_compaction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto page = shown(c.forAgent);
        EXPECT_EQ(page->findChild<IosAppBar*>()->titleText()->key(), u(c.title));
        QStringList titles;
        for (IosRow* row : page->windowRows()) {
            titles.append(row->titleText()->key());
            EXPECT_TRUE(row->tappable());
        }
        EXPECT_EQ(titles,
                  (QStringList{u("8K Token"), u("16K Token"), u("32K Token"), u("64K Token"),
                               u("128K Token"), u("256K Token"), u("512K Token"), u("1M Token")}));
        // Nothing has been stored yet, so both pages must fall back to 32768.
        EXPECT_EQ(checkedRow(*page), indexOf(32768));
        const QList<IosSection*> sections = page->findChildren<IosSection*>();
        ASSERT_EQ(sections.size(), 2);
        EXPECT_EQ(sections[0]->headerText()->key(), u("i18n.context_budget"));
        EXPECT_EQ(sections[0]->footerText()->key(), u(c.footer));
        // The strategy section has no header at all: a null pointer, not an empty text.
        EXPECT_EQ(sections[1]->headerText(), nullptr);
        EXPECT_EQ(sections[1]->footerText()->key(), u(c.strategyFooter));
        EXPECT_EQ(page->strategyRow()->titleText()->key(), u(c.strategy));
        // The strategy row only informs, so unlike the window rows it takes no tap.
        EXPECT_FALSE(page->strategyRow()->tappable());
    }
}

TEST_F(ChatContextScreenTest, AClickWritesThePagesKeyAndMovesTheCheckMark) {
    // Both passes share one store, and each must write under its own page's key.
    for (const bool forAgent : {false, true}) {
        SCOPED_TRACE(forAgent ? "agent" : "chat");
        const auto page = shown(forAgent);
        click(page->windowRows()[indexOf(524288)]);
        ASSERT_TRUE(spinUntil([&] { return checkedRow(*page) == indexOf(524288); }));
        // The count is stored as decimal text.
        EXPECT_EQ(stored(forAgent ? settingsKeys::agentContextWindowTokens
                                  : settingsKeys::chatContextWindowTokens),
                  u("524288"));
        // Lets the write end before the page is destroyed and the next pass begins.
        EXPECT_TRUE(spinUntil([&] { return !page->state().saving(); }));
    }
}

TEST_F(ChatContextScreenTest, TheCheckMarkFollowsAChangeMadeElsewhere) {
    const auto chat = shown(false);
    // Both pages are open on the same preferences, so a change to one setting can be seen to leave
    // the other page's mark alone.
    const auto agent = shown(true);
    await(preferences.setContextWindowTokens(8192));
    // No spinning here: the mark must have moved by the time the preference call has been awaited.
    EXPECT_EQ(checkedRow(*chat), indexOf(8192)) << "at once";
    EXPECT_EQ(checkedRow(*agent), indexOf(32768));
    await(preferences.setAgentContextWindowTokens(1048576));
    EXPECT_EQ(checkedRow(*agent), indexOf(1048576));
    EXPECT_EQ(checkedRow(*chat), indexOf(8192));
}

TEST_F(ChatContextScreenTest, WhileAChoiceIsWrittenTheRowsTakeNoClicks) {
    const auto page = shown(false);
    {
        // Holds the database for this scope, so the write begun by the first click cannot finish
        // before the second click is made.
        const ParkedDatabase parked(*temp.store);
        click(page->windowRows()[indexOf(16384)]);
        EXPECT_TRUE(page->state().saving());
        // Comes while saving is on and must be dropped, not queued. The final mark and the stored
        // value are both 16384.
        click(page->windowRows()[indexOf(65536)]);
    }
    ASSERT_TRUE(spinUntil([&] { return !page->state().saving(); }));
    EXPECT_EQ(checkedRow(*page), indexOf(16384));
    EXPECT_EQ(stored(settingsKeys::chatContextWindowTokens), u("16384"));
}

TEST_F(ChatContextScreenTest, ClosingDuringAWriteLetsItFinishSilently) {
    auto page = shown(false);
    {
        const ParkedDatabase parked(*temp.store);
        click(page->windowRows()[indexOf(131072)]);
        // Destroys the page with its write still pending. The preferences belong to the fixture,
        // so the value can still arrive there, and nothing may call back into the page.
        page.reset();
    }
    ASSERT_TRUE(spinUntil([&] { return preferences.contextWindowTokens() == 131072; }));
}

TEST_F(ChatContextScreenTest, ShotsOfTheChatAndAgentPages) {
    const GalleryFrames frames{};
    // Gives the agent page another choice than the chat page's default, so the pictures differ in
    // the checked row too.
    await(preferences.setAgentContextWindowTokens(131072));
    // The palette is shared by the whole program. It is put back at the end so that later tests do
    // not inherit the last look.
    const IosPalette saved = IosColors::current();
    for (const bool dark : {false, true}) {
        const char* look = dark ? "dark" : "light";
        // Applied before the pages are built, so each page has the look from the start.
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        for (const bool forAgent : {false, true}) {
            const auto page = shown(forAgent);
            frames.hold();
            // The name joins page and look: the agent page in the dark look becomes
            // agent-context-dark.
            frames.save(page->grab().toImage(),
                        u("%1-context-%2").arg(forAgent ? u("agent") : u("chat"), u(look)));
        }
    }
    applyAppTheme(saved);
}

} // namespace
