/*
 * Drives the desktop chat screen with window sizes, keys, clicks and File menu calls, and checks
 * where the chat list sits, where the keyboard goes and which commands still work under a page or
 * a dialog. The fixture answers three page requests with HeldPage objects, so a test can see a
 * page open, focus its field and close it. openActive() comes before the input, as the focus needs
 * an active window and showStoredChat() needs a loaded service. Loading, sending and page changes
 * finish in later frames, so tests wait on shown(), the controller's fields, or on the page stack
 * before the next step.
 */
#include "chat/widgets/DesktopChatLayout.h"

#include "chat/DesktopMenuChannel.h"
#include "chat/widgets/ChatComposer.h"
#include "chat/widgets/ChatDrawer.h"
#include "chat/widgets/ChatErrorCard.h"
#include "chat/widgets/ChatModelSelector.h"
#include "chat/widgets/ChatModelTitle.h"
#include "chat/widgets/ChatMoreButton.h"
#include "chat/widgets/ChatPage.h"
#include "chat/widgets/ComposerTextField.h"
#include "chat/widgets/TopicScreen.h"
#include "chat/widgets/WidgetChatHost.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageRequests.h"
#include "core/StorefrontPolicy.h"
#include "i18n/I18n.h"
#include "support/CodecBytes.h"
#include "support/Utf8.h"
#include "support/widgets/ChatScreenFixture.h"
#include "support/widgets/PaletteGuard.h"
#include "ui/AppRoutes.h"
#include "ui/AppTheme.h"
#include "ui/DesktopPopupMenu.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/Motion.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace codec = embed::codec;

namespace {

using testsupport::u;

// A page of the table that stays open, with a text field to put the focus in.
struct HeldPage {
    // A QPointer turns null when its widget is deleted. A test can therefore wait for it to be
    // set, and a page that has gone leaves no dangling pointer.
    QPointer<QWidget> page;
    QPointer<QLineEdit> field;
    // Counts the requests for the page, so it still tells that the page was asked for when the
    // page itself has gone.
    int opened = 0;

    // The page is built when the route runs its builder, not in this call. The builder writes into
    // this object through `this`, so the object has to stay where it is for as long as the route
    // may run.
    template <typename Result> AppPageRoute<Result> route() {
        ++opened;
        return appPageRoute<Result>([this] {
            page = new QWidget;
            auto* column = new QVBoxLayout(page);
            field = new QLineEdit(page);
            column->addWidget(field);
            column->addStretch();
            return page.data();
        });
    }
};

class DesktopChatLayoutTest : public ChatScreenFixture {
protected:
    // The handlers are registered before a screen exists. Each one names the result type its
    // caller expects, so a HeldPage can serve requests with different results.
    DesktopChatLayoutTest() {
        pages.add<SettingsHubRequest>(
            [this](const SettingsHubRequest&) { return hub.route<SettingsHubResult>(); });
        pages.add<MessageSettingsRequest>([this](const MessageSettingsRequest&) {
            return messageSettings.route<AgentChatRequest>();
        });
        pages.add<ProjectsScreenRequest>(
            [this](const ProjectsScreenRequest&) { return projects.route<ProjectSelection>(); });
    }

    // The desktop screen with a service, its window active for the keys.
    void openActive(QSize size = {1100, 760}) {
        addService();
        openScreen(size);
        window->activateWindow();
        // Qt gives the focus only inside an active window. The assertion leaves just this helper
        // when it fails, and the test goes on with the failure recorded.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    ComposerTextField* field() const { return page->composer()->textField(); }
    const ChatHomeFields& shown() const { return page->state().fields(); }
    // A stored chat with one message, shown.
    qint64 showStoredChat() {
        const qint64 chat =
            await(store().createTopicWithMessage(shown().providers.front(), u("m1"), u("hello")));
        // The chat list learns of it first, as after any change the panel makes.
        launch(logChat, "reload", [this] { return page->state().load(); });
        EXPECT_TRUE(frameUntil([&] {
            return std::any_of(shown().topics.begin(), shown().topics.end(),
                               [chat](const ChatTopic& topic) { return topic.id == chat; });
        }));
        // The chat is selected only after it has turned up in the list. The wait below also covers
        // `switching`, because another switch asked for during that time would be refused.
        launch(logChat, "show", [this, chat] { return page->state().selectTopic(chat); });
        EXPECT_TRUE(frameUntil([&] { return page->state().shows(chat) && !shown().switching; }));
        return chat;
    }
    void typeIntoComposer(const QString& text) {
        field()->setFocus();
        QTest::keyClicks(field(), text);
        QApplication::processEvents();
    }
    // Sends a key to whatever has the focus, as the window would.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // With the focus nowhere the key goes to the window, which is how the screen's own keys
        // are reached without a focused field.
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target != nullptr ? target : window.get(), Qt::Key(key), modifiers);
        QApplication::processEvents();
    }
    int sentMessages() const {
        const std::vector<ChatMessage>& messages = shown().messages;
        // Only the user's messages count, so a reply that arrives meanwhile does not change the
        // number.
        return int(std::count_if(messages.begin(), messages.end(),
                                 [](const ChatMessage& m) { return m.isUser(); }));
    }
    // The call as the host's File menu sends it.
    void menu(const char* method) {
        messenger.deliver(DesktopMenuChannel::channelName,
                          testsupport::asMessage(codec::encodeCall({method, nullptr})),
                          [](const QByteArray&) {});
        // The call gives no result to wait for. Five frames let an accepted command take effect,
        // and give a refused one time to show up if it was not refused.
        frames(5);
    }
    // An alert over the window, open until dismissed.
    void openAlert() {
        // The coroutine stays suspended until the alert is answered, so it is launched and not
        // awaited; otherwise this helper could not return with the alert still open.
        launch(logChat, "alert", [this]() -> QCoro::Task<> {
            HostAlert alert;
            alert.text = HostText::plain(u("A question"));
            alert.actions = {{HostText::plain(u("OK"))}};
            auto showing = page->host().showAlert(std::move(alert));
            (void)co_await std::move(showing);
        });
        QApplication::processEvents();
        ASSERT_TRUE(page->host().pageAboveMain());
    }
    void closeAlert() {
        // The alert is found by its type below the window, so this expects one to be open and
        // fails when there is none.
        auto* overlay = window->findChild<ModalOverlay*>();
        ASSERT_NE(overlay, nullptr);
        QTest::keyClick(overlay, Qt::Key_Escape);
        frames(2);
    }
    // The stack counts the pages above the chat page, so a depth of 0 means that the chat itself
    // is shown.
    bool detailAtChat() const { return screen->pages()->depth() == 0; }

    HeldPage hub;
    HeldPage messageSettings;
    HeldPage projects;
};

TEST_F(DesktopChatLayoutTest, AtNineHundredTheSidebarShowsAndOneNarrowerTheDrawerTakesTheList) {
    // 900 is the narrowest width with a sidebar: 900 shows it, and 899 below moves the list into
    // the drawer.
    openActive({900, 760});
    TopicScreen* topics = page->topics();
    ASSERT_TRUE(screen->sidebarVisible());
    EXPECT_TRUE(screen->sidebar()->isVisible());
    EXPECT_EQ(screen->sidebar()->width(), 280);
    EXPECT_EQ(screen->divider()->width(), 1);
    EXPECT_EQ(screen->content()->objectName(), u("desktop-chat-content"));
    // The sidebar takes 280 and the divider 1, which leaves 619 of the 900 for the content.
    EXPECT_EQ(screen->content()->width(), 900 - 281);
    EXPECT_EQ(topics->parentWidget(), screen->sidebar());
    EXPECT_EQ(topics->objectName(), u("topics_true"));
    EXPECT_TRUE(topics->isVisible());
    EXPECT_FALSE(page->menuButton()->isVisible());
    // There is one list widget and it changes its parent. While the sidebar holds it, the drawer
    // has no panel.
    EXPECT_EQ(page->drawer()->panel(), nullptr);
    EXPECT_TRUE(page->host().sidebarShown());
    // The drawer stays shut while the sidebar shows the list.
    page->host().openDrawer();
    EXPECT_FALSE(page->drawer()->isOpen());

    // A search typed in the sidebar is the same list's state in the drawer.
    topics->searchField()->setText(u("needle"));
    window->resize(899, 760);
    QApplication::processEvents();
    EXPECT_FALSE(screen->sidebarVisible());
    EXPECT_FALSE(screen->sidebar()->isVisible());
    EXPECT_FALSE(screen->divider()->isVisible());
    EXPECT_EQ(screen->content()->width(), 899);
    EXPECT_FALSE(page->host().sidebarShown());
    ASSERT_TRUE(page->menuButton()->isVisible());
    // The drawer now holds the very widget that was in the sidebar, which is why the search text
    // survives. Its object name ends in true in the sidebar and in false in the drawer.
    EXPECT_EQ(page->drawer()->panel(), topics);
    EXPECT_EQ(topics->objectName(), u("topics_false"));
    EXPECT_EQ(topics->state().fields().query, u("needle"));
    QTest::mouseClick(page->menuButton(), Qt::LeftButton);
    ASSERT_TRUE(page->drawer()->isOpen());
    EXPECT_TRUE(topics->isVisible());

    // Wide again: the open drawer gives the list back to the sidebar.
    window->resize(1000, 760);
    QApplication::processEvents();
    EXPECT_TRUE(screen->sidebarVisible());
    EXPECT_FALSE(page->drawer()->isOpen());
    EXPECT_EQ(topics->parentWidget(), screen->sidebar());
    EXPECT_EQ(topics->objectName(), u("topics_true"));
    EXPECT_FALSE(page->menuButton()->isVisible());
}

TEST_F(DesktopChatLayoutTest, TheSidebarTakesANewPalettesBackgroundOver200Milliseconds) {
    // The palette is kept because the test applies two others and puts this one back at the end.
    const IosPalette original = IosColors::current();
    const PaletteGuard palette{original};
    // Animations are forced on so that the change of colour has a course to measure. Its time
    // comes from the fixture's clock, which moves only when the test advances it.
    motion::setAnimationsEnabledOverride([] { return true; });
    const IosPalette light = IosColors::resolve(PaletteSkin::blue, false);
    const IosPalette dark = IosColors::resolve(PaletteSkin::blue, true);
    // The light palette is in force before the screen opens, so the colour change starts from a
    // known value.
    applyAppTheme(light);
    openActive();
    // A spot of the empty chat list, where the sidebar's own ground shows.
    const QPoint spot(8, screen->sidebar()->height() * 3 / 4);
    // Each call grabs the sidebar again and reads one pixel. The name hides the fixture's shown()
    // within this test.
    const auto shown = [&] { return screen->sidebar()->grab().toImage().pixelColor(spot); };
    ASSERT_EQ(shown(), light.background);
    applyAppTheme(dark);
    QApplication::processEvents();
    // No time has passed on the clock yet, so the new palette is set but the old colour is still
    // on screen.
    EXPECT_EQ(shown(), light.background);
    clock.advance(100);
    QApplication::processEvents();
    const QColor halfway = shown();
    // At 100 of 200 milliseconds the colour lies strictly between the two, and its lightness shows
    // that it moves from the light one towards the dark one.
    EXPECT_NE(halfway, light.background);
    EXPECT_NE(halfway, dark.background);
    EXPECT_LT(halfway.lightness(), light.background.lightness());
    EXPECT_GT(halfway.lightness(), dark.background.lightness());
    // 100 and 120 make 220 milliseconds, past the end of the change, so the colour has to match
    // exactly and not merely come close.
    clock.advance(120);
    QApplication::processEvents();
    EXPECT_EQ(shown(), dark.background);
    applyAppTheme(original);
    // The override is global state, so it is replaced by an empty function for the tests that
    // follow.
    motion::setAnimationsEnabledOverride({});
}

// One row of the key table: what is pressed in the composer, whether that sends the message, and
// what it does to the text.
struct KeyCase {
    const char* name;
    std::function<void(QWidget* field)> keys;
    bool sends;
    // Whether the composer came to hold a line break; none: not asked.
    std::optional<bool> lineBreak;
};

void keyClick(QWidget* field, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(field, key, modifiers);
}

// Return and the keypad's Enter have different key codes, so both have rows. During a preedit the
// Enter belongs to the input method and must not send, with or without Ctrl. Rows with nullopt
// leave open whether a line break appears.
const KeyCase keyCases[] = {
    {"Enter", [](QWidget* f) { keyClick(f, Qt::Key_Return); }, true, false},
    {"ShiftEnter", [](QWidget* f) { keyClick(f, Qt::Key_Return, Qt::ShiftModifier); }, false, true},
    {"CtrlEnter", [](QWidget* f) { keyClick(f, Qt::Key_Return, Qt::ControlModifier); }, true,
     false},
    {"KeypadEnter", [](QWidget* f) { keyClick(f, Qt::Key_Enter, Qt::KeypadModifier); }, true,
     false},
    {"EnterDuringThePreedit",
     [](QWidget* f) {
         // The event brings preedit text and commits nothing, so the composition is still open
         // when the Enter arrives.
         QInputMethodEvent preedit(QStringLiteral("ni"), {});
         QApplication::sendEvent(f, &preedit);
         keyClick(f, Qt::Key_Return);
     },
     false, std::nullopt},
    {"CtrlEnterDuringThePreedit",
     [](QWidget* f) {
         QInputMethodEvent preedit(QStringLiteral("ni"), {});
         QApplication::sendEvent(f, &preedit);
         keyClick(f, Qt::Key_Return, Qt::ControlModifier);
     },
     false, std::nullopt},
    {"AutoRepeatedEnter",
     [](QWidget* f) {
         // QTest cannot mark a repeat: the events are made by hand.
         QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                          true);
         // The last argument marks the event as an automatic repeat. A key held down must neither
         // send again nor fill the composer with line breaks.
         QApplication::sendEvent(f, &repeat);
         QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                           true);
         QApplication::sendEvent(f, &release);
     },
     false, false},
    {"AltEnter", [](QWidget* f) { keyClick(f, Qt::Key_Return, Qt::AltModifier); }, false,
     std::nullopt},
    {"MetaEnter", [](QWidget* f) { keyClick(f, Qt::Key_Return, Qt::MetaModifier); }, false,
     std::nullopt},
};

class DesktopChatKeysTest : public DesktopChatLayoutTest,
                            public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DesktopChatKeysTest, TheComposersKeysSendOrBreakTheLineAsTheTableSays) {
    const KeyCase& c = GetParam();
    openActive();
    // The reply is queued for all rows. In the rows that send nothing it is never fetched.
    server.enqueue(replyOf(ApiProtocol::openAi, {u("fine")}));
    typeIntoComposer(u("hi"));
    bool sawLineBreak = false;
    // The text is watched at each change and not just at the end, because a send empties the
    // composer and would hide a line break that had been inserted first.
    QObject::connect(page->composerText(), &QTextDocument::contentsChanged, [&] {
        sawLineBreak = sawLineBreak || page->composerText()->toPlainText().contains(u'\n');
    });
    c.keys(field());
    QApplication::processEvents();
    if (c.sends) {
        // The two messages are the question and its reply, so the wait covers the whole exchange
        // and not only the send.
        ASSERT_TRUE(frameUntil([&] { return shown().messages.size() == 2 && !shown().replying; }));
        EXPECT_EQ(sentMessages(), 1);
        EXPECT_EQ(shown().messages.front().content, u("hi"));
    } else {
        // Nothing is expected to happen here, so the frames give a wrong send time to appear
        // before the count is read.
        frames(10);
        EXPECT_EQ(sentMessages(), 0);
        EXPECT_FALSE(shown().sending);
    }
    // This asks whether the row has a value, not whether the value is true. For plain Enter the
    // value is false, and the check then demands that no line break was seen.
    if (c.lineBreak) {
        EXPECT_EQ(sawLineBreak, *c.lineBreak);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, DesktopChatKeysTest, ::testing::ValuesIn(keyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopChatLayoutTest, NoSendInVoiceModeUnderADetailPageOrUnderADialog) {
    openActive();
    typeIntoComposer(u("hi"));
    // The flag is set through the controller, which leaves the mode button out, and the text "hi"
    // stays in the draft the whole time.
    page->state().update(ChatChange::composer, [](ChatHomeFields& f) { f.voiceMode = true; });
    press(Qt::Key_Return, Qt::ControlModifier);
    frames(5);
    EXPECT_EQ(sentMessages(), 0) << "voice mode";
    // Voice mode is switched off again so that the next refusal can come only from the page in the
    // right pane.
    page->state().update(ChatChange::composer, [](ChatHomeFields& f) { f.voiceMode = false; });

    launch(logChat, "message settings", [this] { return page->state().openMessageSettings(); });
    ASSERT_TRUE(frameUntil([&] { return messageSettings.field != nullptr; }));
    messageSettings.field->setFocus();
    press(Qt::Key_Return, Qt::ControlModifier);
    // Enter typed into the composer itself, as a stray event would reach it, is refused too.
    keyClick(field(), Qt::Key_Return, Qt::ControlModifier);
    frames(5);
    EXPECT_EQ(sentMessages(), 0) << "a page in the right pane";
    appRoutes::dismiss(messageSettings.page);
    ASSERT_TRUE(frameUntil([&] { return detailAtChat(); }));

    openAlert();
    // Two ways are tried under the dialog: the key sent straight to the composer, and the key sent
    // to whatever has the focus.
    keyClick(field(), Qt::Key_Return, Qt::ControlModifier);
    press(Qt::Key_Return, Qt::ControlModifier);
    frames(5);
    EXPECT_EQ(sentMessages(), 0) << "a dialog over the window";
    closeAlert();
    // The draft is unchanged after all the refusals, so no key cleared it or put a line break into
    // it.
    EXPECT_EQ(page->composerText()->toPlainText(), u("hi"));
}

TEST_F(DesktopChatLayoutTest, CtrlLFromTheSidebarPutsTheFocusIntoTheComposer) {
    openActive();
    QLineEdit* search = page->topics()->searchField()->edit();
    search->setFocus();
    ASSERT_TRUE(search->hasFocus());
    // The key is sent to the search field, so it can reach the composer only if the screen catches
    // it above the focused widget.
    press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_TRUE(search->text().isEmpty()) << "the key went no further";
}

TEST_F(DesktopChatLayoutTest, UnderADetailPageCtrlLReturnsToTheChatAndCtrlEnterStaysThePages) {
    openActive();
    launch(logChat, "message settings", [this] { return page->state().openMessageSettings(); });
    ASSERT_TRUE(frameUntil([&] { return messageSettings.field != nullptr; }));
    messageSettings.field->setFocus();
    // QLineEdit emits returnPressed when it handles the key itself. A count of 1 shows that the
    // chat's send key did not take it away from the page.
    int returns = 0;
    QObject::connect(messageSettings.field, &QLineEdit::returnPressed, [&returns] { ++returns; });
    press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(returns, 1) << "the page's field took its key";
    // Ctrl+L belongs to the screen even under a page: it closes the page first and then puts the
    // focus into the composer.
    press(Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(frameUntil([&] { return detailAtChat(); }));
    EXPECT_TRUE(field()->hasFocus());
}

TEST_F(DesktopChatLayoutTest, TheKeyboardStaysInTheComposerAfterASend) {
    openActive();
    server.enqueue(replyOf(ApiProtocol::openAi, {u("fine")}));
    typeIntoComposer(u("hi"));
    press(Qt::Key_Return);
    // The wait ends with the send and not with the reply, so the typing below may start while the
    // reply is still coming.
    ASSERT_TRUE(frameUntil([&] { return sentMessages() == 1 && !shown().sending; }));
    // Keys go wherever the keyboard is, as the window delivers them.
    const auto typed = [&](const QString& text) {
        for (const QChar c : text) {
            // The codes of Qt's letter keys are those of the capital letters, so 'n' becomes 'N',
            // which is Key_N. Pressed without Shift it types a small n again.
            press(c.toUpper().unicode());
        }
        return page->composerText()->toPlainText();
    };
    EXPECT_EQ(typed(u("next")), u("next")) << "after a send";
}

TEST_F(DesktopChatLayoutTest, CtrlCommaOpensTheSettingsBesideTheSidebarWithTheFocusElsewhere) {
    openActive();
    page->topics()->searchField()->edit()->setFocus();
    press(Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(frameUntil([&] { return hub.page != nullptr; }));
    EXPECT_EQ(hub.opened, 1);
    // The settings lie one page deep inside the content area, so the sidebar beside them stays
    // visible.
    EXPECT_EQ(screen->pages()->depth(), 1);
    EXPECT_TRUE(screen->content()->isAncestorOf(hub.page));
    EXPECT_TRUE(screen->sidebar()->isVisible());
    EXPECT_TRUE(page->host().pageAboveChat());
    EXPECT_FALSE(page->host().pageAboveMain()) << "the detail area is no main navigation";
    appRoutes::dismiss(hub.page);
    EXPECT_TRUE(frameUntil([&] { return detailAtChat(); }));
}

TEST_F(DesktopChatLayoutTest, CtrlNFromAFieldOfASettingsPageGivesTheChatPageAndANewDraft) {
    openActive();
    // A stored chat is shown first; from an empty draft the change to a new draft could not be
    // seen.
    showStoredChat();
    launch(logChat, "settings", [this] { return page->state().openSettings(); });
    ASSERT_TRUE(frameUntil([&] { return hub.field != nullptr; }));
    hub.field->setFocus();
    ASSERT_TRUE(hub.field->hasFocus());
    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(frameUntil([&] { return !shown().currentTopic && !shown().switching; }));
    EXPECT_TRUE(detailAtChat());
    EXPECT_TRUE(page->isVisible());
    // The page may be deleted by now or merely hidden on its way out, and both count as gone.
    EXPECT_TRUE(hub.page == nullptr || !hub.page->isVisible()) << "the settings page is gone";
}

TEST_F(DesktopChatLayoutTest, ADisabledScreenTakesNoKeysAndNoMenuCommands) {
    openActive();
    const qint64 chat = showStoredChat();
    // As behind the start-up gate, with the focus nowhere.
    screen->setEnabled(false);
    // Whatever still has the focus gives it up, so that the keys below go to the window and have
    // only the disabled screen to stop them.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    press(Qt::Key_N, Qt::ControlModifier);
    press(Qt::Key_Comma, Qt::ControlModifier);
    // The menu calls arrive through the messenger and not as key events, so they need a refusal of
    // their own.
    menu("newConversation");
    menu("settings");
    frames(5);
    EXPECT_TRUE(page->state().shows(chat));
    EXPECT_EQ(hub.opened, 0);
    screen->setEnabled(true);
    // Enabling the screen may bring a focus back. It is cleared once more so that this key takes
    // the same way through the window as the refused one did.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(frameUntil([&] { return !shown().currentTopic && !shown().switching; }))
        << "with the focus nowhere the window's keys are the screen's";
}

TEST_F(DesktopChatLayoutTest, TabGoesRoundInsideTheDetailArea) {
    openActive();
    launch(logChat, "settings", [this] { return page->state().openSettings(); });
    ASSERT_TRUE(frameUntil([&] { return hub.field != nullptr; }));
    hub.field->setFocus();
    // The page's only control: Tab and Backtab keep the focus on it rather than leaving for
    // the sidebar.
    press(Qt::Key_Tab);
    EXPECT_TRUE(hub.field->hasFocus());
    // Qt reports Shift+Tab as its own key, Backtab, with the Shift modifier still set.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(hub.field->hasFocus());
    appRoutes::dismiss(hub.page);
    ASSERT_TRUE(frameUntil([&] { return detailAtChat(); }));
    field()->setFocus();
    // The focus is checked after each of the twelve steps, since a Tab that left the area and came
    // back later would go unseen at the end.
    for (int i = 0; i < 12; ++i) {
        press(Qt::Key_Tab);
        ASSERT_TRUE(screen->content()->isAncestorOf(QApplication::focusWidget()))
            << "step " << i << " left for "
            << QApplication::focusWidget()->objectName().toStdString();
    }
}

TEST_F(DesktopChatLayoutTest, TheFileMenuWaitsForADialogAndReturnsTheDetailAreaFirst) {
    openActive();
    const qint64 chat = showStoredChat();
    openAlert();
    menu("newConversation");
    menu("settings");
    // The stored chat is still shown and the settings were not requested, so neither command got
    // past the dialog.
    EXPECT_TRUE(page->state().shows(chat)) << "a dialog over the window";
    EXPECT_EQ(hub.opened, 0);
    closeAlert();

    launch(logChat, "message settings", [this] { return page->state().openMessageSettings(); });
    ASSERT_TRUE(frameUntil([&] { return messageSettings.page != nullptr; }));
    menu("settings");
    ASSERT_TRUE(frameUntil([&] { return hub.page != nullptr; }));
    // A depth of 1 and not 2 shows that the message settings were closed before the settings
    // opened, so pages from the menu do not pile up.
    EXPECT_EQ(screen->pages()->depth(), 1) << "the message settings went first";
    EXPECT_EQ(screen->pages()->topPage(), hub.page.data());

    // The settings page is still open here. The command has to leave it and then start the new
    // draft.
    menu("newConversation");
    ASSERT_TRUE(frameUntil([&] { return !shown().currentTopic && !shown().switching; }));
    EXPECT_TRUE(detailAtChat());
}

TEST_F(DesktopChatLayoutTest, TheMenuHandlerGoesWithThePage) {
    openActive();
    EXPECT_EQ(messenger.appHandlers.count(DesktopMenuChannel::channelName), 1u);
    // Deleting the window takes the page with it. The handler has to go too, or a later menu call
    // would reach a page that no longer exists.
    window.reset();
    EXPECT_EQ(messenger.appHandlers.count(DesktopMenuChannel::channelName), 0u);
}

// The popup menu open over the window; a closed one lingers hidden until it is deleted.
DesktopPopupMenuOverlay* openMenu(QWidget* window) {
    // isHidden() tells whether the overlay itself was hidden, whatever its parents do, so this
    // finds the one that is still open.
    for (auto* overlay : window->findChildren<DesktopPopupMenuOverlay*>()) {
        if (!overlay->isHidden()) {
            return overlay;
        }
    }
    return nullptr;
}

// The more menu's entries as shown, by their labels.
QStringList menuLabels(DesktopPopupMenuOverlay* overlay) {
    QStringList labels;
    // The children come in the order in which they were added, so a label's place in this list is
    // also the index that choose() takes.
    for (QAbstractButton* entry : overlay->menuBox()->findChildren<QAbstractButton*>()) {
        labels.append(entry->accessibleName());
    }
    return labels;
}

// The case struct points to methods of the class, and the class names the struct as its parameter.
// Declaring the class ahead breaks that circle.
class DesktopChatNewChatFocusTest;

// Where the keyboard is when Ctrl+N is pressed.
struct NewChatKeyCase {
    const char* name;
    // A method and not a widget is stored, because the table exists before there is a window, and
    // the settings field appears only once its page has been opened.
    QWidget* (DesktopChatNewChatFocusTest::*focus)();
};

class DesktopChatNewChatFocusTest : public DesktopChatLayoutTest,
                                    public ::testing::WithParamInterface<NewChatKeyCase> {
public:
    // Opens the settings and waits for their field. If the wait fails the result is null, which
    // the test catches before it sets the focus.
    QWidget* settingsField() {
        launch(logChat, "settings", [this] { return page->state().openSettings(); });
        EXPECT_TRUE(frameUntil([&] { return hub.field != nullptr; }));
        return hub.field;
    }
    QWidget* sidebarSearch() { return page->topics()->searchField()->edit(); }
    QWidget* composerField() { return field(); }
    // Keys go wherever the keyboard is, as the window delivers them.
    QString typed(const QString& text) {
        for (const QChar c : text) {
            press(c.toUpper().unicode());
        }
        return page->composerText()->toPlainText();
    }
};

const NewChatKeyCase newChatKeyCases[] = {
    {"FromTheComposer", &DesktopChatNewChatFocusTest::composerField},
    {"FromAFieldOfASettingsPage", &DesktopChatNewChatFocusTest::settingsField},
    {"FromTheSidebarsSearch", &DesktopChatNewChatFocusTest::sidebarSearch},
};

TEST_P(DesktopChatNewChatFocusTest, AfterCtrlNTheNextKeysGoIntoTheComposer) {
    openActive();
    const qint64 chat = showStoredChat();
    // The method runs after the stored chat is shown, because it may open a page above it. Only
    // then can the focus be set on what it returns.
    QWidget* start = (this->*GetParam().focus)();
    ASSERT_NE(start, nullptr);
    start->setFocus();
    ASSERT_TRUE(start->hasFocus());
    press(Qt::Key_N, Qt::ControlModifier);
    // The stored chat must no longer be shown and the switch must be over, or the typed keys could
    // arrive in the middle of it.
    ASSERT_TRUE(frameUntil([&] { return !page->state().shows(chat) && !shown().switching; }));
    EXPECT_TRUE(detailAtChat());
    EXPECT_EQ(typed(u("next")), u("next"));
}

INSTANTIATE_TEST_SUITE_P(Places, DesktopChatNewChatFocusTest, ::testing::ValuesIn(newChatKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopChatLayoutTest, AClosedDialogGivesTheKeysBackToTheComposer) {
    openActive();
    showStoredChat();
    // The draft is never emptied between the steps, so the text grows from "ab" to "abc" to
    // "abcd". A letter lost after one dialog would also spoil the later checks.
    const auto typed = [&](const QString& text) {
        for (const QChar c : text) {
            press(c.toUpper().unicode());
        }
        return page->composerText()->toPlainText();
    };
    field()->setFocus();
    openAlert();
    closeAlert();
    EXPECT_EQ(typed(u("ab")), u("ab")) << "an alert opened from the composer";

    // The more menu takes the keyboard from the composer as it opens.
    QTest::mouseClick(page->moreButton()->button(), Qt::LeftButton);
    DesktopPopupMenuOverlay* menu = openMenu(window.get());
    ASSERT_NE(menu, nullptr);
    // The Escape goes to the menu's box, which holds the keyboard while the menu is open.
    QTest::keyClick(menu->menuBox(), Qt::Key_Escape);
    frames(2);
    EXPECT_EQ(typed(u("c")), u("abc")) << "the more menu, dismissed";

    // A page of the detail area, closed: the chat page is back and so is the keyboard.
    launch(logChat, "message settings", [this] { return page->state().openMessageSettings(); });
    ASSERT_TRUE(frameUntil([&] { return messageSettings.field != nullptr; }));
    // The focus is moved into the page's field on purpose, so that it has to come back when the
    // page closes.
    messageSettings.field->setFocus();
    appRoutes::dismiss(messageSettings.page);
    ASSERT_TRUE(frameUntil([&] { return detailAtChat(); }));
    EXPECT_EQ(typed(u("d")), u("abcd")) << "a page of the detail area, closed";
}

TEST_F(DesktopChatLayoutTest, ADialogOpenedFromTheSidebarGivesTheKeysBackThere) {
    openActive();
    QLineEdit* search = page->topics()->searchField()->edit();
    search->setFocus();
    openAlert();
    closeAlert();
    // The focus returns to where it was before the alert. Handing it to the composer each time
    // would fail here.
    EXPECT_TRUE(search->hasFocus());
}

TEST_F(DesktopChatLayoutTest, TheMoreMenuLeavesOutTheProjectEntryWhileTheChatLoadsOrWorks) {
    openActive();
    ChatMoreButton* more = page->moreButton();
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(more->button()->accessibleName(), T(u("i18n.more")));
    // Opens the menu, reads its labels and closes it again, so each call sees the entries as they
    // are built for the fields of that moment.
    const auto open = [&] {
        QTest::mouseClick(more->button(), Qt::LeftButton);
        DesktopPopupMenuOverlay* overlay = openMenu(window.get());
        EXPECT_NE(overlay, nullptr);
        const QStringList labels = overlay != nullptr ? menuLabels(overlay) : QStringList();
        if (overlay != nullptr) {
            QTest::keyClick(overlay->menuBox(), Qt::Key_Escape);
        }
        QApplication::processEvents();
        return labels;
    };
    EXPECT_EQ(open(), (QStringList{T(u("i18n.new_chat")), T(u("i18n.switch_model")),
                                   T(u("i18n.add_to_project")), T(u("i18n.message_settings")),
                                   T(u("i18n.settings"))}));
    // The number only has to be present: a draft that already has a project gets the entry to move
    // it instead of the one to add it.
    page->state().update(ChatChange::shown, [](ChatHomeFields& f) { f.draftProjectId = 7; });
    EXPECT_TRUE(open().contains(T(u("i18n.move_to_project"))));
    // The flags are tried one at a time through pointers to members. Each alone has to remove the
    // project entry, so 5 entries become 4 and the others stay.
    for (bool ChatHomeFields::*flag :
         {&ChatHomeFields::initialLoading, &ChatHomeFields::sending, &ChatHomeFields::replying,
          &ChatHomeFields::attaching, &ChatHomeFields::isRecording,
          &ChatHomeFields::transcribing}) {
        page->state().update(ChatChange::busy, [&](ChatHomeFields& f) { f.*flag = true; });
        const QStringList labels = open();
        // The flag goes off before the checks, so one that fails does not stay set for the flags
        // after it.
        page->state().update(ChatChange::busy, [&](ChatHomeFields& f) { f.*flag = false; });
        EXPECT_EQ(labels.size(), 4);
        EXPECT_FALSE(labels.contains(T(u("i18n.move_to_project"))));
    }
}

TEST_F(DesktopChatLayoutTest, TheMoreMenusEntriesReachTheChat) {
    openActive();
    // Entries are chosen by their translated label and not by a fixed position. An assertion that
    // fails in here leaves only the lambda, so the waits after each call also catch a choice that
    // was not made.
    const auto choose = [&](const char* labelKey) {
        QTest::mouseClick(page->moreButton()->button(), Qt::LeftButton);
        DesktopPopupMenuOverlay* overlay = openMenu(window.get());
        ASSERT_NE(overlay, nullptr);
        const QStringList labels = menuLabels(overlay);
        const qsizetype index = labels.indexOf(T(QString::fromLatin1(labelKey)));
        ASSERT_GE(index, 0) << labelKey;
        overlay->choose(int(index));
        frames(3);
    };
    choose("i18n.settings");
    ASSERT_TRUE(frameUntil([&] { return hub.page != nullptr; }));
    appRoutes::dismiss(hub.page);
    ASSERT_TRUE(frameUntil([&] { return detailAtChat(); }));

    choose("i18n.message_settings");
    ASSERT_TRUE(frameUntil([&] { return messageSettings.page != nullptr; }));
    appRoutes::dismiss(messageSettings.page);
    ASSERT_TRUE(frameUntil([&] { return detailAtChat(); }));

    // The draft moves into the chosen project and the list follows it. The move switches what
    // is shown, so the next step waits for it: a switch asked meanwhile is refused.
    const qint64 project = await(store().saveProject(u("Garden"), {}, {}));
    choose("i18n.add_to_project");
    ASSERT_TRUE(frameUntil([&] { return projects.page != nullptr; }));
    // The page closes with the project's id as its result, as if the user had picked it there.
    appRoutes::closeWith(projects.page, ProjectSelection{project, false});
    ASSERT_TRUE(frameUntil([&] {
        return detailAtChat() && shown().draftProjectId == project &&
               shown().projectFilter.projectId == project && !shown().switching;
    }));

    // A new chat from the menu lands in the filter's project.
    const qint64 chat = showStoredChat();
    // The stored chat has taken the draft's place, so no draft project is set. The list's filter
    // still names the project, and the new chat below gets it from there.
    EXPECT_FALSE(shown().draftProjectId);
    choose("i18n.new_chat");
    ASSERT_TRUE(frameUntil([&] { return !page->state().shows(chat) && !shown().switching; }));
    EXPECT_FALSE(shown().currentTopic);
    EXPECT_EQ(shown().draftProjectId, project);
}

TEST_F(DesktopChatLayoutTest, TheDrawersSettingsCloseItFirstAndTheFilterOpensTheProjects) {
    // At 899, one below the limit, the list is in the drawer, so its settings row has to be
    // reached through the menu button.
    openActive({899, 760});
    QTest::mouseClick(page->menuButton(), Qt::LeftButton);
    ASSERT_TRUE(page->drawer()->isOpen());
    auto* settingsRow = page->topics()->findChild<QWidget*>(u("topics-settings"));
    ASSERT_NE(settingsRow, nullptr);
    QTest::mouseClick(settingsRow, Qt::LeftButton);
    ASSERT_TRUE(frameUntil([&] { return hub.page != nullptr; }));
    // The drawer closes before the page appears, otherwise it would lie over the settings.
    EXPECT_FALSE(page->drawer()->isOpen());
    appRoutes::dismiss(hub.page);
    ASSERT_TRUE(frameUntil([&] { return detailAtChat(); }));
    EXPECT_FALSE(page->drawer()->isOpen()) << "back at the chat, the drawer stays shut";

    QTest::mouseClick(page->menuButton(), Qt::LeftButton);
    QTest::mouseClick(page->topics()->filterHeader(), Qt::LeftButton);
    ASSERT_TRUE(frameUntil([&] { return projects.page != nullptr; }));
    EXPECT_FALSE(page->drawer()->isOpen());
    appRoutes::closeWith(projects.page, ProjectSelection::allChats());
    // Without a sidebar the list comes back in the drawer.
    ASSERT_TRUE(frameUntil([&] { return page->drawer()->isOpen(); }));
}

TEST_F(DesktopChatLayoutTest, TheErrorCardsModelActionOpensTheModelChoiceInTheRightPane) {
    int choices = 0;
    pages.add<ChatModelSelectorRequest>([&](const ChatModelSelectorRequest&) {
        ++choices;
        // The page closes itself at once with no choice made. The wait below therefore sees both
        // that it was asked for once and that the chat is back.
        return appPageRoute<ChatModelSelection>(
            [] { return closingWith<ChatModelSelection>(std::nullopt); });
    });
    openActive();
    // The error is written straight into the fields, so the card appears with its model action and
    // no failing request is needed.
    page->state().update(ChatChange::error, [](ChatHomeFields& f) {
        f.errorText = HostText::key(u("i18n.model_not_found"));
        f.errorAction = ChatErrorAction::model;
    });
    ASSERT_NE(page->errorCard(), nullptr);
    ASSERT_FALSE(page->errorCard()->buttons().isEmpty());
    QTest::mouseClick(page->errorCard()->buttons().front(), Qt::LeftButton);
    EXPECT_TRUE(frameUntil([&] { return choices == 1 && detailAtChat(); }));
}

// The real model choice, its list answered by the loopback server.
TEST_F(DesktopChatLayoutTest, TheModelChoiceLoadsTheServicesListAndWritesTheChosenModel) {
    QPointer<ChatModelSelector> selector;
    pages.add<ChatModelSelectorRequest>([&](const ChatModelSelectorRequest& request) {
        // The options are copied into the builder, because the request is a reference that may be
        // gone by the time the route builds its page.
        return appPageRoute<ChatModelSelection>([&, options = request.options] {
            selector = new ChatModelSelector(options, StorefrontPolicy::instance(), clock);
            return selector.data();
        });
    });
    openActive();
    const qint64 chat = showStoredChat();
    // The reply is tied to the path, so the test does not depend on which request the server gets
    // first.
    server.route("/v1/models",
                 testsupport::Reply::json(200, R"({"data":[{"id":"m-large"},{"id":"m-small"}]})"));
    QTest::mouseClick(page->title()->button(), Qt::LeftButton);
    ASSERT_TRUE(frameUntil([&] { return selector != nullptr; }));
    EXPECT_TRUE(screen->content()->isAncestorOf(selector));
    // The list is loaded and chosen from through the selector's state, so the test does not depend
    // on how its rows are laid out.
    selector->state()->fetchModels();
    ASSERT_TRUE(frameUntil([&] { return !selector->state()->catalogModels().isEmpty(); }));
    EXPECT_EQ(selector->state()->catalogModels(), (QStringList{u("m-large"), u("m-small")}));
    selector->state()->choose(u("m-small"));
    // The choice closes the page and stores the model in the shown chat. These finish separately,
    // so the wait asks for both.
    ASSERT_TRUE(frameUntil([&] {
        return detailAtChat() && shown().currentTopic &&
               shown().currentTopic->model == u("m-small");
    }));
    EXPECT_TRUE(page->state().shows(chat));
    // The fetched list is stored for the service, with both names and not just the chosen one.
    const auto cached = await(store().cachedModels(shown().providers.front()));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->models, (QStringList{u("m-large"), u("m-small")}));
}

} // namespace
