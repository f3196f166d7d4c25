// The message settings page offscreen: which switches it shows and when they are usable, what a
// flip writes, the agent row through the stand-in, and its frames in light and dark.
#include "settings/widgets/MessageSettingsScreen.h"

#include "core/AppPreferences.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "settings/MessageSettingsScreenState.h"
#include "ui/AppTheme.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "ui/KitText.h"
#include "ui/WidgetPageHost.h"

#include "support/EnglishTexts.h"
#include "support/FakeClipboard.h"
#include "support/FakeLinkOpener.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSystemAppearance.h"
#include "support/HeldAnswers.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/WatchedChatStore.h"
#include "support/widgets/AgentSettingsStandIn.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Opens the page over a watched store with real preferences and a fake host. The members below
// stand for the chat behind the page: tests set canChange, chatMemory and holdMemory, and the
// request's functions read them when the page asks.
class MessageSettingsScreenTest : public WatchedChatStoreTest {
protected:
    // The page owns the host and host_ only points to it, so host() is valid from the page's
    // creation until the page is destroyed.
    SettingsPageParts fakeParts() {
        return {store(), [this](QWidget*) {
                    auto made = std::make_unique<FakePageHost>();
                    host_ = made.get();
                    return made;
                }};
    }
    // The two empty functions mean that no chat stands behind the page, which is why it shows no
    // memory switch.
    MessageSettingsRequest hubRequest() {
        return {[this] { return canChange; }, {}, {}};
    }
    // Carries the functions that read and flip the chat's memory. They use the fixture's fields,
    // so the fixture has to outlive a page made with this request.
    MessageSettingsRequest chatRequest() {
        return {[this] { return canChange; }, [this] { return usesMemory(); },
                [this] { return toggleMemory(); }};
    }
    QCoro::Task<bool> usesMemory() {
        // While held, the question stays open until the test calls heldMemory.answer(), which
        // makes the time before the answer visible. Otherwise the current value comes back at
        // once.
        if (holdMemory) {
            auto waiting = heldMemory.next();
            co_return co_await std::move(waiting);
        }
        co_return chatMemory;
    }
    QCoro::Task<> toggleMemory() {
        // Flips the fixture's own value and finishes without waiting, so there is no write to the
        // store to wait for.
        chatMemory = !chatMemory;
        co_return;
    }
    // The page over a recording host, shown and done loading.
    MessageSettingsScreen& open(MessageSettingsRequest request) {
        // The new page is built before the old one is destroyed, so host_ already points to the
        // new host. References from an earlier call are no longer valid.
        screen =
            std::make_unique<MessageSettingsScreen>(fakeParts(), preferences, std::move(request));
        screen->resize(600, 1400);
        screen->show();
        // Waits for the stored search switch alone. The chat's memory answer comes separately, so
        // tests with a chat wait for chatUsesMemory themselves.
        EXPECT_TRUE(spinUntil([&] { return !screen->state().fields().loadingSearch; }));
        return *screen;
    }
    FakePageHost& host() { return *host_; }
    // The value stored under the key, or none when nothing was saved, which is how the tests tell
    // "off" from "never written".
    std::optional<QString> row(const QString& key) { return settingRow(key); }
    static QString valueOf(IosRow* row) {
        // Takes the first text in the row that is not its title and gives its key, not the
        // translated words. A row without such a text gives an empty string.
        for (ElidedText* text : row->findChildren<ElidedText*>()) {
            if (text != row->titleText()) {
                return text->key();
            }
        }
        return {};
    }
    static void flip(IosSwitch* control) { QTest::mouseClick(control, Qt::LeftButton); }

    // Comes before the preferences and the page, so both are built with the Linux desktop as the
    // platform.
    PlatformGuard desktop{PlatformKind::linuxDesktop};
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    // Keeps using the appearance and the messenger it is given, so both are declared above it.
    AppPreferences preferences{store(), appearance, messenger};
    bool canChange = true;
    bool chatMemory = true;
    bool holdMemory = false; // the chat answers through heldMemory
    HeldAnswers<bool> heldMemory;
    FakePageHost* host_ = nullptr;
    // Declared last and so destroyed first, while the preferences and the held answers it may
    // still use exist.
    std::unique_ptr<MessageSettingsScreen> screen;
};

TEST_F(MessageSettingsScreenTest, FromTheHubThereIsNoMemorySwitchAndSearchFollowsTheChat) {
    for (const bool idle : {true, false}) {
        // Set before the page opens, so the page starts with this answer. With false, the search
        // switch is shown but cannot be used.
        canChange = idle;
        MessageSettingsScreen& page = open(hubRequest());
        EXPECT_EQ(page.memorySwitch(), nullptr);
        ASSERT_NE(page.memoryRow(), nullptr);
        EXPECT_EQ(page.memoryRow()->objectName(), QStringLiteral("message-memory-settings"));
        EXPECT_EQ(page.agentRow()->objectName(), QStringLiteral("message-agent-settings"));
        EXPECT_EQ(page.searchSwitch()->isEnabled(), idle) << idle;
    }
}

TEST_F(MessageSettingsScreenTest, TheChatsPageShowsAndFlipsItsMemorySwitch) {
    MessageSettingsScreen& page = open(chatRequest());
    // open() may return before the chat has answered, and until then the memory switch is off and
    // disabled.
    ASSERT_TRUE(spinUntil([&] { return page.state().fields().chatUsesMemory.has_value(); }));
    ASSERT_NE(page.memorySwitch(), nullptr);
    EXPECT_TRUE(page.memorySwitch()->isOn());
    EXPECT_TRUE(page.memorySwitch()->isEnabled());
    // The click reaches toggleMemory(), which turns the value from true to false. The wait ends
    // when the page's state has taken it over.
    flip(page.memorySwitch());
    ASSERT_TRUE(spinUntil([&] { return page.state().fields().chatUsesMemory == false; }));
    EXPECT_FALSE(page.memorySwitch()->isOn());
    EXPECT_TRUE(page.memorySwitch()->isEnabled());
}

TEST_F(MessageSettingsScreenTest, SwitchesWaitForTheirAnswersBeforeTheyCanBeFlipped) {
    holdMemory = true;
    // Built without open(), because that waits until the search switch is loaded and would skip
    // the state checked here. No events run before the first four checks.
    screen = std::make_unique<MessageSettingsScreen>(fakeParts(), preferences, chatRequest());
    ASSERT_NE(screen->memorySwitch(), nullptr);
    EXPECT_FALSE(screen->memorySwitch()->isOn());
    EXPECT_FALSE(screen->memorySwitch()->isEnabled());
    EXPECT_FALSE(screen->searchSwitch()->isEnabled()); // the stored switch is still being read
    ASSERT_TRUE(spinUntil([&] { return !screen->state().fields().loadingSearch; }));
    // Search becomes usable while the memory question is still open, so neither switch waits for
    // the other.
    EXPECT_TRUE(screen->searchSwitch()->isEnabled());
    // The answer continues the waiting page within this call, so the checks follow without a wait.
    heldMemory.answer(true);
    EXPECT_TRUE(screen->memorySwitch()->isOn());
    EXPECT_TRUE(screen->memorySwitch()->isEnabled());
}

// With no search service set up, turning search on cannot take effect. The page leads to the
// search settings instead, the switch goes back to off, and no value is stored.
TEST_F(MessageSettingsScreenTest, WebSearchOnWithoutAServiceOpensTheSearchSettings) {
    MessageSettingsScreen& page = open(hubRequest());
    flip(page.searchSwitch());
    // Turns false when the attempt is over, whether or not something was written.
    ASSERT_TRUE(spinUntil([&] { return !page.state().fields().savingSearch; }));
    EXPECT_EQ(host().openedCount<SearchSettingsRequest>(), 1);
    EXPECT_FALSE(page.searchSwitch()->isOn());
    EXPECT_FALSE(row(settingsKeys::searchEnabled));
}

TEST_F(MessageSettingsScreenTest, WithNothingStoredTheModesShowTheirOwnDefaults) {
    MessageSettingsScreen& page = open(hubRequest());
    // In the full mode an item without a stored value is shown.
    for (const ChatInfoField item : chatInfoField::all) {
        EXPECT_TRUE(page.infoSwitch(item)->isOn()) << chatInfoField::name(item).toStdString();
    }
    flip(page.simpleSwitch());
    ASSERT_TRUE(spinUntil([&] { return preferences.simpleMessageInfo(); }));
    EXPECT_TRUE(page.simpleSwitch()->isOn());
    for (const ChatInfoField item : chatInfoField::all) {
        // In simple mode the defaults differ: copy and speech stay on and the other items are off,
        // although nothing about them was stored.
        const bool shown = item == ChatInfoField::copy || item == ChatInfoField::speech;
        EXPECT_EQ(page.infoSwitch(item)->isOn(), shown) << chatInfoField::name(item).toStdString();
    }
}

TEST_F(MessageSettingsScreenTest, InSimpleModeAFlipWritesOnlyTheSimpleKey) {
    // Stored before the page opens, so its switches show the simple set from the start.
    await(preferences.setSimpleMessageInfo(true));
    MessageSettingsScreen& page = open(hubRequest());
    // The item is off by default in simple mode, so the flip turns it on and "1" is expected. The
    // key of the full mode has to stay unwritten, or the choice would carry over when simple mode
    // is turned off.
    flip(page.infoSwitch(ChatInfoField::modelId));
    ASSERT_TRUE(spinUntil([&] { return preferences.showChatInfo(ChatInfoField::modelId); }));
    EXPECT_TRUE(page.infoSwitch(ChatInfoField::modelId)->isOn());
    EXPECT_EQ(row(settingsKeys::chatInfoSimpleItem(QStringLiteral("modelId"))),
              QStringLiteral("1"));
    EXPECT_FALSE(row(settingsKeys::chatInfo(QStringLiteral("modelId"))));
}

TEST_F(MessageSettingsScreenTest, StoredInfoValuesShowWhatThePreferencesMakeOfThem) {
    // Values other than a plain "1", an empty one among them. The page is compared with the
    // preferences instead of a fixed result, so the reading of such values stays in one place, and
    // "0" alone is also checked to mean off.
    const struct {
        ChatInfoField item;
        const char* value;
    } cases[] = {{ChatInfoField::modelId, "yes"},
                 {ChatInfoField::tokens, ""},
                 {ChatInfoField::characters, "0"}};
    for (const auto& entry : cases) {
        // Goes straight to the store, past the preferences, which therefore need the load() below
        // before they know the values.
        await(store().saveSetting(settingsKeys::chatInfo(chatInfoField::name(entry.item)),
                                  QString::fromLatin1(entry.value)));
    }
    {
        // Loading reads the language tables too.
        const EnglishTexts english;
        await(preferences.load());
    }
    MessageSettingsScreen& page = open(hubRequest());
    for (const auto& entry : cases) {
        EXPECT_EQ(page.infoSwitch(entry.item)->isOn(), preferences.showChatInfo(entry.item))
            << entry.value;
    }
    EXPECT_FALSE(page.infoSwitch(ChatInfoField::characters)->isOn());
}

TEST_F(MessageSettingsScreenTest, AChangeMadeElsewhereShowsAtOnce) {
    MessageSettingsScreen& page = open(hubRequest());
    EXPECT_FALSE(page.readAloudSwitch()->isOn());
    EXPECT_EQ(valueOf(page.agentRow()), QStringLiteral("i18n.agent_off"));
    // Set through the preferences and not the page. The checks come without a wait, so the page
    // has to follow the change by the time the setters are done.
    await(preferences.setAutoReadReplies(true));
    await(preferences.setAgentEnabled(true));
    EXPECT_TRUE(page.readAloudSwitch()->isOn());
    EXPECT_EQ(valueOf(page.agentRow()), QStringLiteral("i18n.agent_on"));

    // The flip starts from the value set elsewhere. A switch that had kept its old value would ask
    // for on again and the wait would fail.
    flip(page.readAloudSwitch());
    ASSERT_TRUE(spinUntil([&] { return !preferences.autoReadReplies(); }));
    EXPECT_FALSE(page.readAloudSwitch()->isOn());
}

TEST_F(MessageSettingsScreenTest, TheMemoryRowOpensTheMemorySettings) {
    MessageSettingsScreen& page = open(chatRequest());
    // The row leads to the memory settings from a chat's page too, where the chat's own switch is
    // shown as well.
    QTest::mouseClick(page.memoryRow(), Qt::LeftButton);
    EXPECT_EQ(host().openedCount<MemorySettingsRequest>(), 1);
}

// The page in a page stack as the application shows it, with the agent stand-in behind its row.
TEST_F(MessageSettingsScreenTest, TheStandInsRequestClosesThePageWithIt) {
    PageTable pages;
    pages.add<AgentSettingsRequest>(
        [](const AgentSettingsRequest&) { return agentSettingsStandInRoute(); });
    FakeLinkOpener links;
    FakeClipboard clipboard;
    ManualClock clock;
    // Declared after the page table, the fakes and the clock, so the stack and its pages are
    // destroyed before them.
    PageStack stack(new QWidget);
    stack.resize(700, 900);
    stack.show();
    SettingsPageParts parts{store(), [&](QWidget* page) {
                                return std::make_unique<WidgetPageHost>(page, pages, links,
                                                                        clipboard, clock);
                            }};
    // The outer optional tells whether the page has closed, the inner one what it closed with.
    // Closed with nothing is therefore an outer value that holds an empty inner one, unlike not
    // closed yet.
    std::optional<std::optional<AgentChatRequest>> closed;
    stack.push(messageSettingsRoute(parts, preferences, hubRequest()), nullptr,
               [&](std::optional<AgentChatRequest> result) { closed = std::move(result); });
    auto* page = qobject_cast<MessageSettingsScreen*>(stack.topPage());
    ASSERT_NE(page, nullptr);
    // Nothing of the page may still wait on the store when the test ends.
    ASSERT_TRUE(spinUntil([&] { return !page->state().fields().loadingSearch; }));
    QTest::mouseClick(page->agentRow(), Qt::LeftButton);
    ASSERT_EQ(stack.depth(), 2);
    auto* standIn = qobject_cast<AgentSettingsStandIn*>(stack.topPage());
    ASSERT_NE(standIn, nullptr);

    AgentTask::NewTask fields;
    fields.goal = QStringLiteral("Plan the trip");
    const AgentTask task(fields);
    standIn->finish(AgentChatRequest{task, false});
    ASSERT_TRUE(spinUntil([&] { return closed.has_value(); }));
    ASSERT_TRUE(closed->has_value());
    // The id shows that the same task came through and not a new one with an equal goal.
    EXPECT_EQ((*closed)->task.id, task.id);
    EXPECT_EQ(stack.depth(), 0);
}

TEST_F(MessageSettingsScreenTest, TheStandInsBackButtonClosesItWithNothing) {
    PageStack stack(new QWidget);
    stack.resize(700, 900);
    stack.show();
    std::optional<std::optional<AgentChatRequest>> closed;
    stack.push(agentSettingsStandInRoute(), nullptr,
               [&](std::optional<AgentChatRequest> result) { closed = std::move(result); });
    auto* back = stack.topPage()->findChild<IosNavButton*>();
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return closed.has_value(); }));
    // The back button has to close the page, which sets the outer value, but without a request
    // inside.
    EXPECT_FALSE(closed->has_value());
}

// ---- frames for a look by eye ---------------------------------------------------------------

class MessageSettingsGallery : public MessageSettingsScreenTest {
protected:
    const EnglishTexts english;
    // Puts the palette back after the test, as the looks below change it for the whole program.
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};
};

// Saves two pictures for each look, one with a chat behind the page and one from the hub, both in
// simple mode.
TEST_F(MessageSettingsGallery, FromTheChatAndFromTheHubInSimpleMode) {
    await(preferences.setSimpleMessageInfo(true));
    const struct {
        const char* name;
        bool fromChat;
    } pages[] = {{"message-settings-chat-", true}, {"message-settings-hub-", false}};
    for (const GalleryLook& look : galleryLooks) {
        // Applied before the window is built, so its widgets start with the colours of this look.
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        for (const auto& entry : pages) {
            QWidget window;
            window.resize(640, 1500);
            auto* column = new QVBoxLayout(&window);
            column->setContentsMargins(0, 0, 0, 0);
            // The layout makes the window its parent, so each page is deleted with its window at
            // the end of the round.
            auto* page = new MessageSettingsScreen(fakeParts(), preferences,
                                                   entry.fromChat ? chatRequest() : hubRequest());
            column->addWidget(page);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            // The chat's page is ready when both the search switch and the memory answer are
            // there. The hub's page never gets a memory answer, so waiting for one would time out.
            ASSERT_TRUE(spinUntil([&] {
                return !page->state().fields().loadingSearch &&
                       (!entry.fromChat || page->state().fields().chatUsesMemory.has_value());
            }));
            EXPECT_EQ(page->memorySwitch() != nullptr, entry.fromChat);
            // Lets pending layout and paint work finish, so the picture shows the loaded page.
            QApplication::processEvents();
            frames.save(window.grab().toImage(), QString::fromLatin1(entry.name) + look.name);
        }
    }
}

} // namespace
