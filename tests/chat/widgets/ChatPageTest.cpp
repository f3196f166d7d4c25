/*
 * Drives a real chat page through simulated typing, clicks, wheel turns and drags, and checks both
 * what it shows and what reaches the store. Each test usually adds a service, opens the page,
 * queues a server reply and sends a message, then pumps frames until the page's state or widgets
 * reach the expected point. Three pieces of shared state matter throughout: the page, the
 * controllable clock behind its timers, and the temporary store that is queried directly. Order
 * counts: replies, picked files, editor answers and store faults have to be in place before the
 * action that meets them. Other pages the chat asks for are answered by routes that close by
 * themselves, with counters recording that they were requested.
 */
#include "chat/widgets/ChatPage.h"

#include "chat/AttachmentImages.h"
#include "chat/ChatDraftBinding.h"
#include "chat/ChatSwitching.h"
#include "chat/MessageInfo.h"
#include "chat/widgets/AssistantMarkdown.h"
#include "chat/widgets/ChatComposer.h"
#include "chat/widgets/ChatDrawer.h"
#include "chat/widgets/ChatErrorCard.h"
#include "chat/widgets/ChatLoadingStatus.h"
#include "chat/widgets/ChatMessageList.h"
#include "chat/widgets/ChatMessageMeta.h"
#include "chat/widgets/ChatModelTitle.h"
#include "chat/widgets/ChatPageButtons.h"
#include "chat/widgets/ChatWelcome.h"
#include "chat/widgets/ComposerButton.h"
#include "chat/widgets/ComposerTextField.h"
#include "chat/widgets/DesktopAttachmentDrop.h"
#include "chat/widgets/MessageBubble.h"
#include "chat/widgets/TopicScreen.h"
#include "chat/widgets/WidgetChatHost.h"
#include "core/AttachmentStore.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageRequests.h"
#include "i18n/I18n.h"
#include "settings/widgets/ModelChatApp.h"
#include "settings/widgets/StartupScreen.h"
#include "support/ApiFixtures.h"
#include "support/ChatRows.h"
#include "support/FakeAudioPlayer.h"
#include "support/FullDisk.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"
#include "support/widgets/ChatScreenFixture.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"
#include "ui/AppRoutes.h"
#include "ui/AppTheme.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"
#include "ui/WidgetPageHost.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QListView>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

using testsupport::u;

// Shared ground for the tests below. It registers a route for each of the three pages they make
// the chat request, so a click that leaves the chat comes back without any help from the test, and
// the counters tell that the request was made.
class ChatPageTest : public ChatScreenFixture {
protected:
    ChatPageTest() {
        // The inner lambda reads editorAnswer through this when the route builds its page, not
        // when the handler is registered. A test can therefore change the answer between two
        // clicks, as the error card test does.
        pages.add<ProviderEditorRequest>([this](const ProviderEditorRequest&) {
            ++editorsOpened;
            return appPageRoute<bool>([this] { return closingWith<bool>(editorAnswer); });
        });
        // The selector closes without a selection, so a test that opens it keeps the model it had
        // and can check what survives the round trip, such as the keyboard focus.
        pages.add<ChatModelSelectorRequest>([this](const ChatModelSelectorRequest&) {
            ++modelChoices;
            return appPageRoute<ChatModelSelection>(
                [] { return closingWith<ChatModelSelection>(std::nullopt); });
        });
        // onServiceList runs before the route is returned. A service added there is already stored
        // when the list closes and the chat looks at its services again.
        pages.add<ProviderScreenRequest>([this](const ProviderScreenRequest&) {
            ++serviceListsOpened;
            if (onServiceList) {
                onServiceList();
            }
            return appPageRoute<bool>([] { return closingWith<bool>(std::nullopt); });
        });
    }

    ChatPage& open(QSize size = {900, 760}) { return openPage(size); }
    // Sends through the widgets, as a user would, not through the state. Events are processed
    // after typing so that the send button can react to the text before it is checked. A failed
    // ASSERT here leaves only this helper, and the calling test runs on. The server's reply has to
    // be queued before the call.
    void typeAndSend(const QString& text) {
        ComposerTextField* field = page->composer()->textField();
        field->setFocus();
        QTest::keyClicks(field, text);
        QApplication::processEvents();
        ComposerButton* send = page->composer()->sendButton();
        ASSERT_TRUE(send->isVisible() && send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
    }
    ChatMessageList& list() { return *page->list(); }
    // The sent message and its stored answer are shown and nothing runs any more.
    bool replyStored() {
        // Two messages mean one question and one answer, so this holds only for a chat that
        // started empty and has had a single exchange. Both flags are checked because the row
        // count alone does not say that the turn is over.
        const ChatHomeFields& f = page->state().fields();
        return f.messages.size() == 2 && !f.sending && !f.replying;
    }
    // One pixel of slack absorbs rounding: with a maximum of 840, the offsets 839 and 840 both
    // count as the end.
    bool atEnd() { return list().maxScrollOffset() - list().scrollOffset() <= 1; }
    // Empty both when no reply is live and when the live row still has no markdown, for example
    // while it shows only its status line. Callers treat an empty result as no text so far.
    QString liveText() {
        MessageBubble* live = list().liveBubble();
        return live != nullptr && live->markdown() != nullptr ? live->markdown()->toPlainText()
                                                              : QString();
    }

    // What the service editor closes with: true for a save, false for leaving without one, and no
    // value for being dismissed. It must be set before the click that opens the editor.
    std::optional<bool> editorAnswer;
    // Runs while the service list is open, before it closes.
    std::function<void()> onServiceList;
    int editorsOpened = 0;
    int serviceListsOpened = 0;
    int modelChoices = 0;
};

// One parameter set of the streaming test. The name becomes the suffix of the test's name, so it
// may hold only letters, digits and underscores, as GoogleTest requires.
struct Protocol {
    ApiProtocol protocol;
    const char* name;
};

// Runs the streaming test once for each API protocol on top of the common fixture, because the
// events on the wire differ while the page has to behave the same.
class ChatPageStreamTest : public ChatPageTest, public ::testing::WithParamInterface<Protocol> {};

// The main road: type, send, watch the reply stream in and see it stored.
TEST_P(ChatPageStreamTest, AReplyStreamsIntoTheLiveRowAndIsStoredInItsPlace) {
    const ApiProtocol protocol = GetParam().protocol;
    addService(protocol);
    open();
    ASSERT_EQ(page->list()->isVisible(), true);
    EXPECT_TRUE(list().showsEmptyState());

    // Long enough to scroll: the list must follow its end.
    QStringList chunks;
    for (int i = 0; i < 24; ++i) {
        chunks.append(
            QStringLiteral("Paragraph %1 of the answer, long enough to wrap.\n\n").arg(i));
    }
    // The end event is appended separately, since its form depends on the protocol too. Without it
    // the stream would lack the protocol's own sign that the answer is complete.
    QByteArrayList events = eventsOf(protocol, chunks, 11, 7);
    events.append(endOf(protocol));
    server.enqueue(testsupport::Reply::sse(events, 60));
    typeAndSend(u("hello there"));

    ASSERT_TRUE(frameUntil([&] { return list().liveBubble() != nullptr; }));
    EXPECT_FALSE(list().showsEmptyState());
    // While the reply streams, the state's messages hold the question alone. The live row is drawn
    // from the streaming text and joins the messages only once it is stored.
    ASSERT_EQ(page->state().fields().messages.size(), 1u);
    EXPECT_TRUE(page->state().fields().messages.front().isUser());

    // The status line, then the text growing while the list stays at its end.
    MessageBubble* live = list().liveBubble();
    ASSERT_NE(live->status(), nullptr);
    // The elapsed time comes from the test clock, so advancing it moves the status line without
    // any real waiting. The expected duration is formatted from the state's own elapsedMs, which
    // keeps the check independent of how many milliseconds earlier frames used up.
    clock.advance(1000);
    QApplication::processEvents();
    const QString status = list().liveBubble()->status()->text();
    EXPECT_TRUE(status.startsWith(T(u("i18n.loading")) + u(" · "))) << status.toStdString();
    EXPECT_TRUE(status.endsWith(formatLoadingDuration(page->state().elapsedMs())));
    // The searching flag is set by hand, since the queued reply does no web search. It is taken
    // back before the text is followed, so the rest of the turn runs as an ordinary reply.
    page->state().update(ChatChange::turn, [](ChatHomeFields& f) { f.searching = true; });
    QApplication::processEvents();
    EXPECT_TRUE(list().liveBubble()->status()->text().startsWith(T(u("i18n.searching_the_web"))));
    page->state().update(ChatChange::turn, [](ChatHomeFields& f) { f.searching = false; });

    // Collects each distinct text the live row has shown, in order. The predicate below pumps
    // frames itself, so one round can span several chunks, and neighbouring entries may differ by
    // more than one of them.
    QStringList seen;
    bool followed = true;
    ASSERT_TRUE(frameUntil([&] {
        const QString text = liveText();
        if (!text.isEmpty() && (seen.isEmpty() || seen.back() != text)) {
            seen.append(text);
            // Each chunk's settle ends within its five frames. A chunk shown during those frames
            // starts a settle of its own (the server streams in real time): it is judged on the
            // next round, once the text held still for five frames.
            frames(ChatScrollController::settleAttempts);
            // Judged only if the text is the same before and after the settling frames; otherwise
            // a new chunk has restarted the settling. The followed flag limits the report to the
            // first departure, so one lost end does not fill the log with repeats.
            if (liveText() == text && !atEnd() && followed) {
                ADD_FAILURE() << "left the end at " << list().scrollOffset() << " of "
                              << list().maxScrollOffset();
                followed = false;
            }
        }
        return !page->state().fields().replying;
    }));
    EXPECT_GE(seen.size(), 3) << "the live text should grow chunk by chunk";
    // Strictly longer each time: text that was shown must not shrink or be replaced by something
    // of equal length while the reply grows.
    for (qsizetype i = 1; i < seen.size(); ++i) {
        EXPECT_GT(seen[i].size(), seen[i - 1].size());
    }
    EXPECT_TRUE(followed);

    ASSERT_TRUE(frameUntil([&] { return list().liveBubble() == nullptr; }));
    // The live row has to be gone before the messages are counted. If the answer was not stored,
    // the size check prints the page's error text, which names the cause better than a wrong
    // count.
    const std::vector<ChatMessage>& messages = page->state().fields().messages;
    ASSERT_EQ(messages.size(), 2u)
        << page->state().fields().errorText.value_or(HostText{}).text.toStdString();
    // A few frames let the stored row be built and laid out. It replaces the live row and has a
    // meta line, and the swap must not move the list off its end or bring up the return button.
    frames(6);
    MessageBubble* stored = list().bubbleFor(messages.back().id);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored->meta(), nullptr);
    EXPECT_TRUE(atEnd());
    EXPECT_FALSE(page->returnButton()->isVisible());
}

// The last argument names the instances after the protocol, so a failure reads as
// Protocols/ChatPageStreamTest with the suffix openAi or anthropic in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Protocols, ChatPageStreamTest,
                         ::testing::Values(Protocol{ApiProtocol::openAi, "openAi"},
                                           Protocol{ApiProtocol::anthropic, "anthropic"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatPageTest, WithoutAServiceTheTitleIsTheProductAndTheWelcomeLeadsToTheServiceList) {
    // No service is added first, which is the whole setup: the title then has no button at all,
    // whereas a chat with a service but no model does have one.
    open();
    ASSERT_NE(page->title(), nullptr);
    EXPECT_EQ(page->title()->titleText()->text(), u("Tavrine"));
    EXPECT_EQ(page->title()->button(), nullptr) << "a tap does nothing";
    ASSERT_NE(page->welcome(), nullptr);
    EXPECT_TRUE(page->welcome()->isVisible());
    QTest::mouseClick(page->welcome()->button(), Qt::LeftButton);
    EXPECT_TRUE(frameUntil([&] { return serviceListsOpened == 1; }));
}

TEST_F(ChatPageTest, ThePlaceholderFollowsAServiceAddedFromTheWelcome) {
    open();
    ComposerTextField* field = page->composer()->textField();
    EXPECT_EQ(field->placeholderText(), T(u("i18n.add_a_model_service_first")));
    // Set before the click, because it runs inside the request for the service list. The test thus
    // adds the service while the user would be looking at that list.
    onServiceList = [this] { addService(); };
    QTest::mouseClick(page->welcome()->button(), Qt::LeftButton);
    // First waits until the state has read the new service, then gives the widgets three frames to
    // follow. The same field object is checked before and after, so the placeholder has to change
    // in place.
    ASSERT_TRUE(frameUntil([&] { return !page->state().fields().providers.empty(); }));
    frames(3);
    EXPECT_EQ(field->placeholderText(), T(u("i18n.message_shift_enter")));
}

TEST_F(ChatPageTest, TheComposerKeepsTheKeyboardAcrossASendAndTheModelPage) {
    addService();
    open();
    server.enqueue(replyOf(ApiProtocol::openAi, {u("fine")}));
    typeAndSend(u("hi"));
    ASSERT_TRUE(frameUntil([&] { return replyStored(); }));
    // What is typed next goes wherever the keyboard is: it must be the composer.
    const auto typeWherever = [](const QString& text) {
        // Types into whatever widget has the focus and never names the composer. If sending or the
        // model page left the focus elsewhere, the keys would go there and the composer's text
        // would not match.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClicks(focused, text);
        QApplication::processEvents();
    };
    typeWherever(u("next"));
    EXPECT_EQ(page->composerText()->toPlainText(), u("next"));

    // The model page closes with no selection. The five frames leave time for it to go and for the
    // focus to return; the text typed earlier must still be there, so " one" turns "next" into
    // "next one".
    QTest::mouseClick(page->title()->button(), Qt::LeftButton);
    ASSERT_TRUE(frameUntil([&] { return modelChoices == 1; }));
    frames(5);
    typeWherever(u(" one"));
    EXPECT_EQ(page->composerText()->toPlainText(), u("next one"));
}

TEST_F(ChatPageTest, WheelNotchesUpDuringAFastStreamStayWhereTheUserPutThem) {
    addService();
    open({900, 560});
    QStringList chunks;
    for (int i = 0; i < 200; ++i) {
        chunks.append(QStringLiteral("Line %1 of a long answer that fills the list.\n\n").arg(i));
    }
    QByteArrayList events = eventsOf(ApiProtocol::openAi, chunks, 11, 7);
    events.append(endOf(ApiProtocol::openAi));
    // Two hundred chunks keep the stream running through all the wheel turns below. With a reply
    // that ended early, nothing would be left to pull the list back down and the test would prove
    // nothing.
    server.enqueue(testsupport::Reply::sse(events, 10));
    typeAndSend(u("fill"));
    // Waits for ample room to scroll up, then makes sure the reply is still running. The settling
    // frames that follow bring the list to rest at its end, so the wheel starts from a following
    // list.
    ASSERT_TRUE(frameUntil([&] { return list().maxScrollOffset() > 600; }));
    ASSERT_TRUE(page->state().fields().replying);
    frames(ChatScrollController::settleAttempts);
    const QPoint centre = list().viewport()->rect().center();
    for (int i = 0; i < 3; ++i) {
        // An angle delta of 120 is one notch of an ordinary mouse wheel, and a positive value
        // turns away from the user, which scrolls up. The pixel delta stays empty, as with a mouse
        // that reports only notches.
        QWheelEvent wheel(centre, list().viewport()->mapToGlobal(centre), {}, {0, 120},
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list().viewport(), &wheel);
        // Real time for the next chunks to arrive, then the frames that would pull the list
        // back to its end.
        QTest::qWait(40);
        frames(ChatScrollController::settleAttempts);
    }
    // The offset is taken while text is still arriving and compared again after the reply is
    // stored. An equal value shows that neither later chunks nor the swap of the live row for the
    // stored one moved the view.
    const int offset = list().scrollOffset();
    EXPECT_FALSE(page->scroll().following());
    EXPECT_LT(offset, list().maxScrollOffset());
    ASSERT_TRUE(frameUntil([&] { return replyStored(); }));
    frames(ChatScrollController::settleAttempts);
    EXPECT_EQ(list().scrollOffset(), offset);
    EXPECT_TRUE(page->returnButton()->isVisible());
}

TEST_F(ChatPageTest, TheAttachButtonPicksAFileAndTheBodyTakesDrops) {
    addService();
    QTemporaryDir folder;
    const QString path = folder.filePath(u("notes.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("some notes");
    file.close();
    // The dialog answers with this path as soon as it is asked, so the click needs no further
    // input.
    dialogs.picked = {path};
    open();
    ComposerButton* attach = page->composer()->attachButton();
    ASSERT_NE(attach, nullptr);
    ASSERT_TRUE(attach->isVisible());
    QTest::mouseClick(attach, Qt::LeftButton);
    // Both conditions are needed: the attachment has to be listed and the attaching work has to be
    // over. Checking the count alone could pass while the file is still being taken in.
    ASSERT_TRUE(frameUntil([&] {
        const ChatHomeFields& f = page->state().fields();
        return f.attachments.size() == 1 && !f.attaching;
    }));
    EXPECT_EQ(dialogs.pickCalls, 1);
    EXPECT_EQ(page->state().fields().attachments.front().name, u("notes.txt"));

    const auto* drop = page->findChild<DesktopAttachmentDrop*>();
    ASSERT_NE(drop, nullptr);
    EXPECT_TRUE(drop->active()) << "an idle chat takes drops on its body";
}

// A drag over the composer travels on to the body's drop target, as Qt hands a drag that a widget
// refuses to its parents: the file is attached and no path is typed.
TEST_F(ChatPageTest, FilesDroppedOnTheComposerBecomeAttachmentsNotText) {
    addService();
    QTemporaryDir folder;
    const QString path = folder.filePath(u("notes.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("some notes");
    file.close();
    open();
    const auto* drop = page->findChild<DesktopAttachmentDrop*>();
    ASSERT_NE(drop, nullptr);
    // The events go to the text field's viewport, the innermost widget under the pointer, so they
    // have to pass the composer before they reach the drop target.
    QWidget* target = page->composer()->textField()->viewport();
    // The drag events keep only a pointer to this data, so it has to outlive all of them,
    // including the drop.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(drop->overlay()->isVisible());
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    // Taking in the file goes on after the drop event returns, hence the wait. Afterwards the
    // composer must be empty: a text field that accepted the drop itself would have inserted the
    // file's URL as text.
    ASSERT_TRUE(frameUntil([&] {
        const ChatHomeFields& f = page->state().fields();
        return f.attachments.size() == 1 && !f.attaching;
    }));
    EXPECT_EQ(page->state().fields().attachments.front().name, u("notes.txt"));
    EXPECT_TRUE(page->composerText()->toPlainText().isEmpty());
    EXPECT_FALSE(drop->overlay()->isVisible());
}

TEST_F(ChatPageTest, APressOnARowBuiltAfterThePageTakesTheFocusFromTheComposer) {
    addService();
    open();
    server.enqueue(replyOf(ApiProtocol::openAi, {u("An answer.")}));
    typeAndSend(u("question"));
    ASSERT_TRUE(frameUntil([&] { return replyStored(); }));
    frames(4);
    // This row did not exist when the page was built, so whatever moves the focus on a press has
    // to cover widgets added later as well.
    MessageBubble* answer = list().bubbleFor(page->state().fields().messages.back().id);
    ASSERT_NE(answer, nullptr);
    ASSERT_NE(answer->meta()->copyButton(), nullptr);
    QWidget* field = page->composer()->textField();
    field->setFocus();
    ASSERT_TRUE(frameUntil([&] { return field->hasFocus(); }));
    QWidget* copy = answer->meta()->copyButton();
    // Press and release are sent apart because the focus has to move on the press. The release at
    // (-40, -40) lies outside the button: the test needs the press, not a copy.
    QTest::mousePress(copy, Qt::LeftButton, {}, copy->rect().center());
    EXPECT_FALSE(field->hasFocus());
    QTest::mouseRelease(copy, Qt::LeftButton, {}, QPoint(-40, -40));
}

// A page or a dialog above the chat that closes changes nothing the controller shows: the drop
// target is judged when the drag comes.
TEST_F(ChatPageTest, TheDropTargetTakesFilesAgainOnceWhatCoveredTheChatCloses) {
    addService();
    QTemporaryDir folder;
    const QString path = folder.filePath(u("notes.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    open();
    auto* drop = page->findChild<DesktopAttachmentDrop*>();
    ASSERT_NE(drop, nullptr);
    // Each case pairs a way to cover the chat with the way to uncover it, so one loop checks the
    // same behaviour for a page pushed above and for a dialog.
    const struct {
        const char* name;
        std::function<void()> cover;
        std::function<void()> uncover;
    } cases[] = {
        {"a page",
         [&] { window->push(appPageRoute([] { return new QWidget; }), window.get(), nullptr); },
         [&] { window->pop(); }},
        {"a dialog",
         [&] {
             // Showing an alert is a coroutine that ends only when the alert closes. It is
             // launched and not awaited here, so the test can go on pumping frames and close the
             // dialog itself.
             launch(logChat, "alert", [this]() -> QCoro::Task<> {
                 HostAlert alert;
                 alert.text = HostText::key(u("i18n.ok"));
                 alert.actions = {{HostText::key(u("i18n.ok"))}};
                 auto showing = page->host().showAlert(std::move(alert));
                 co_await std::move(showing);
             });
         },
         [&] {
             auto* overlay = window->findChild<ModalOverlay*>();
             ASSERT_NE(overlay, nullptr);
             QTest::keyClick(overlay, Qt::Key_Escape);
         }},
    };
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.cover();
        frames(2);
        // An update that changes no field still tells the page to refresh. If the drop target
        // stored the answer it got now, while covered, it would stay inactive later, because
        // nothing updates the state after the cover goes.
        page->state().update(ChatChange::busy, [](ChatHomeFields&) {}); // shown while covered
        EXPECT_FALSE(drop->active());
        c.uncover();
        frames(2);
        EXPECT_TRUE(drop->active());
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(drop, &enter);
        EXPECT_TRUE(enter.isAccepted());
        // The leave event ends the drag, so the next case starts with no drag in progress over the
        // target.
        QDragLeaveEvent leave;
        QApplication::sendEvent(drop, &leave);
    }
}

// One panel serves the drawer and the sidebar: what was typed in one is there in the other.
TEST_F(ChatPageTest, AQueryTypedInTheDrawerStaysWithItsMatchesInTheWiderWindowsSidebar) {
    addService();
    temp.addTopic(u("Alpha plans"));
    temp.addTopic(u("Other things"));
    openScreen({800, 760});
    // The same panel object is used to the end of the test. Its query and matches survive the
    // resize because the widget is given a new parent, not because a second panel copies them.
    TopicScreen* topics = page->topics();
    ASSERT_FALSE(screen->sidebarVisible());
    QTest::mouseClick(page->menuButton(), Qt::LeftButton);
    ASSERT_TRUE(frameUntil([&] { return page->drawer()->isOpen(); }));
    EXPECT_EQ(topics->objectName(), u("topics_false"));
    topics->searchField()->setText(u("alpha"));
    // The matches arrive some time after the text is set. The test waits for them before resizing,
    // so the check on the sidebar is about results that were kept.
    ASSERT_TRUE(frameUntil([&] { return topics->state().body() == TopicBody::matches; }));

    // At 800 wide the chat list sits in the drawer, and at 1000 in the sidebar. The object name
    // tells which form the panel has: topics_false in the drawer, topics_true in the sidebar.
    window->resize(1000, 760);
    QApplication::processEvents();
    ASSERT_TRUE(screen->sidebarVisible());
    EXPECT_EQ(topics->parentWidget(), screen->sidebar());
    EXPECT_EQ(topics->objectName(), u("topics_true"));
    EXPECT_TRUE(topics->isVisible());
    EXPECT_EQ(topics->searchField()->text(), u("alpha"));
    EXPECT_EQ(topics->state().body(), TopicBody::matches);
    // Only "Alpha plans" of the two stored topics matches, so a count of one shows that the filter
    // still holds and that the full list has not come back.
    ASSERT_EQ(topics->state().fields().matches.size(), 1u);
    EXPECT_EQ(topics->state().fields().matches.front().topic.title, u("Alpha plans"));
    EXPECT_EQ(topics->list()->model()->rowCount(), 1);
}

TEST_F(ChatPageTest, ADraftWithAServiceButNoModelShowsTheWelcome) {
    addService();
    open();
    ASSERT_TRUE(page->list()->isVisible());
    // Clears only the draft's model and leaves the service in place. The page then looks as it
    // does with no service, except that the title keeps its button and leads to the model choice.
    page->state().update(ChatChange::shown, [](ChatHomeFields& f) { f.draftModel.reset(); });
    QApplication::processEvents();
    EXPECT_FALSE(page->list()->isVisible());
    ASSERT_NE(page->welcome(), nullptr);
    EXPECT_TRUE(page->welcome()->isVisible());
    EXPECT_EQ(page->title()->titleText()->text(), u("Tavrine"));
    ASSERT_NE(page->title()->button(), nullptr) << "a service exists: the model choice opens";
    QTest::mouseClick(page->title()->button(), Qt::LeftButton);
    EXPECT_TRUE(frameUntil([&] { return modelChoices == 1; }));
}

TEST_F(ChatPageTest, TheProjectBarFallsBackAndIsDisabledDuringAReply) {
    addService();
    open();
    EXPECT_FALSE(page->projectBar()->isVisible());
    // This test stores no project, so the id 77 leads to no name and the bar falls back to the
    // general label. The bar appears because the draft has a project id at all.
    page->state().update(ChatChange::shown, [](ChatHomeFields& f) { f.draftProjectId = 77; });
    QApplication::processEvents();
    ASSERT_TRUE(page->projectBar()->isVisible());
    EXPECT_EQ(page->projectBar()->nameText()->text(), T(u("i18n.project_space")));
    EXPECT_TRUE(page->projectBar()->isEnabled());
    // Pointers to members let the loop raise each flag alone, showing that either is enough to
    // disable the bar. No events are processed between the update and the check, so the bar has to
    // change within the update itself.
    for (bool ChatHomeFields::*flag : {&ChatHomeFields::sending, &ChatHomeFields::replying}) {
        page->state().update(ChatChange::turn, [&](ChatHomeFields& f) { f.*flag = true; });
        EXPECT_FALSE(page->projectBar()->isEnabled());
        page->state().update(ChatChange::turn, [&](ChatHomeFields& f) { f.*flag = false; });
        EXPECT_TRUE(page->projectBar()->isEnabled());
    }
}

TEST_F(ChatPageTest, TheErrorCardsConfigureActionEditsTheServiceAndASaveClearsIt) {
    // One way the editor can close, with whether the error card should be gone afterwards. Only an
    // answer of true clears it; false and no value both leave the card.
    struct Case {
        const char* name;
        std::optional<bool> answer;
        bool cleared;
    };
    addService();
    open();
    for (const Case& c : {Case{"saved", true, true}, Case{"not saved", false, false},
                          Case{"closed", std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        page->state().update(ChatChange::error, [](ChatHomeFields& f) {
            f.errorText = HostText::key(u("i18n.api_key_invalid"));
            f.errorAction = ChatErrorAction::configure;
        });
        QApplication::processEvents();
        ASSERT_NE(page->errorCard(), nullptr);
        editorAnswer = c.answer;
        // The counter runs on through all three cases, so each one compares with its own starting
        // value. A window depth of zero means that the editor has closed again and its answer can
        // take effect.
        const int before = editorsOpened;
        QTest::mouseClick(page->errorCard()->buttons().front(), Qt::LeftButton);
        ASSERT_TRUE(
            frameUntil([&] { return editorsOpened == before + 1 && window->depth() == 0; }));
        if (c.cleared) {
            EXPECT_TRUE(frameUntil([&] { return page->errorCard() == nullptr; }));
        } else {
            // That the card stays cannot be waited for as an event, so twenty frames are given in
            // which a mistaken clearing would show.
            frames(20);
            EXPECT_NE(page->errorCard(), nullptr);
        }
    }
}

// A store failure's card says what failed in words: at the first load and when the reply
// cannot be stored, no key is shown in place of its text.
TEST_F(ChatPageTest, StoreFailureCardsReadInWordsNotKeys) {
    addService();
    // With the table renamed, the first load fails on a query. It has to happen before the page
    // opens, since opening starts that load.
    const auto projectsAway = [](SqliteConnection& c) {
        c.execute("ALTER TABLE projects RENAME TO projects_away");
    };
    temp.query(projectsAway);
    open();
    const auto cardText = [this] {
        return page->errorCard() != nullptr ? page->errorCard()->messageText()->shownText()
                                            : QString();
    };
    ASSERT_TRUE(frameUntil([&] { return !cardText().isEmpty(); }));
    EXPECT_TRUE(cardText().contains(T(u("i18n.local_data_error")))) << cardText().toStdString();
    EXPECT_FALSE(cardText().contains(u("i18n."))) << cardText().toStdString();

    // The trigger refuses only rows with the assistant's role, so the question is stored as usual
    // and the failure strikes exactly when the reply is to be saved.
    const auto projectsBack = [](SqliteConnection& c) {
        c.execute("ALTER TABLE projects_away RENAME TO projects");
        c.execute("CREATE TRIGGER refuse_replies BEFORE INSERT ON messages "
                  "WHEN NEW.role = 'assistant' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    };
    temp.query(projectsBack);
    // Loads again now that the table is back, so the message is sent from a properly loaded page
    // and the next card can only come from the refused reply.
    await(page->state().load());
    server.enqueue(replyOf(ApiProtocol::openAi, {u("lost")}));
    typeAndSend(u("first message"));
    // The state holds the key of the message while the card shows its translation. This wait
    // therefore compares with the key, and the checks after it make sure that no key is visible.
    ASSERT_TRUE(frameUntil([&] {
        const ChatHomeFields& f = page->state().fields();
        return !f.sending && !f.replying && f.errorText &&
               f.errorText->text == u("i18n.reply_not_saved") && page->errorCard() != nullptr;
    }));
    EXPECT_TRUE(cardText().contains(T(u("i18n.local_data_error")))) << cardText().toStdString();
    EXPECT_FALSE(cardText().contains(u("i18n."))) << cardText().toStdString();
}

TEST_F(ChatPageTest, WheelScrollingAwayStopsFollowingUntilItRestsNearTheEnd) {
    addService();
    open({900, 560});
    QStringList chunks;
    for (int i = 0; i < 30; ++i) {
        chunks.append(QStringLiteral("Line %1 of a long answer that fills the list.\n\n").arg(i));
    }
    server.enqueue(replyOf(ApiProtocol::openAi, chunks));
    typeAndSend(u("fill"));
    ASSERT_TRUE(frameUntil([&] { return replyStored(); }));
    frames(8);
    ASSERT_GT(list().maxScrollOffset(), 400);
    ASSERT_TRUE(atEnd());

    // A wheel turn up: following stops, the button shows, a forced return brings it back.
    const QPoint centre = list().viewport()->rect().center();
    for (int i = 0; i < 6; ++i) {
        QWheelEvent wheel(centre, list().viewport()->mapToGlobal(centre), {}, {0, 120},
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list().viewport(), &wheel);
    }
    QApplication::processEvents();
    EXPECT_FALSE(page->scroll().following());
    const int offset = list().scrollOffset();
    // Passes the idle time that may end a user's scroll. Since the list rests far from its end,
    // the pause must not turn following back on, and the offset has to stay as it was.
    clock.advance(ChatScrollController::idleMs + 1);
    frames(4);
    EXPECT_FALSE(page->scroll().following());
    EXPECT_EQ(list().scrollOffset(), offset);
    EXPECT_TRUE(page->returnButton()->isVisible());
    EXPECT_GE(page->returnButton()->width(), 44);
    EXPECT_GE(page->returnButton()->height(), 44);
    // The button is the deliberate way back: it moves the list to its end, turns following on
    // again and thereby hides itself.
    QTest::mouseClick(page->returnButton(), Qt::LeftButton);
    frames(3);
    EXPECT_TRUE(atEnd());
    EXPECT_TRUE(page->scroll().following());
    EXPECT_FALSE(page->returnButton()->isVisible());
}

namespace {

// A stored chat of `count` user messages, every seventh of several paragraphs, so that rows
// laid out differ from their estimated heights; the ids in order.
std::vector<qint64> storeLongChat(TempChatStore& temp, int count, qint64& chat) {
    // Inserts the chat and reads the ids back in one query call. Every message row in the store is
    // read, so the ids belong to this chat alone only if the store held no messages before.
    auto write = [count](SqliteConnection& c) {
        insertChats(c, 1, count, [](int, int m) {
            QString text = QStringLiteral("Message %1").arg(m);
            // Messages 7, 14, 21 and so on get six further paragraphs. These tall rows make an
            // estimate based on short rows wrong by a visible amount.
            if (m % 7 == 0) {
                for (int p = 0; p < 6; ++p) {
                    text += QStringLiteral("\n\nA paragraph long enough to wrap over a few lines "
                                           "of the bubble, so that its height is its own.");
                }
            }
            return text;
        });
        std::vector<qint64> ids;
        SqliteStatement rows = c.prepare("SELECT id FROM messages ORDER BY id");
        while (rows.step()) {
            ids.push_back(rows.columnInt64(0));
        }
        return ids;
    };
    std::vector<qint64> ids = temp.query(write);
    // Takes the first topic without naming it, which is right only while the chat just written is
    // the only one.
    auto topic = [](SqliteConnection& c) { return c.queryInt64("SELECT id FROM topics").value(); };
    chat = temp.query(topic);
    return ids;
}

} // namespace

TEST_F(ChatPageTest, ARevealEasesAMessageFarUpToAFifthOfTheViewAndTintsItForTwoSeconds) {
    addService();
    qint64 chat = 0;
    const std::vector<qint64> ids = storeLongChat(temp, 1000, chat);
    open({900, 760});
    await(page->state().selectTopic(chat));
    frames(10);
    ASSERT_TRUE(atEnd());
    // With 1000 messages this is index 199, that is 800 rows above the last one. The way there
    // crosses many rows whose heights have not been measured yet.
    const qint64 target = ids[ids.size() - 1 - 800];
    // Reads one pixel near the left edge, four below the row's top, so the row's own tint is
    // sampled beside the bubble. The row must lie in the visible part of the list, otherwise the
    // point falls outside the grabbed image.
    const auto tintAt = [&](qint64 id) {
        const int top = list().rowTop(id).value() - list().scrollOffset();
        return list().viewport()->grab().toImage().pixelColor(2, top + 4);
    };
    // Taken from the last row before anything is revealed, as the colour of an untinted row. The
    // target cannot be used for this, because it is far outside the view.
    const QColor background = tintAt(ids.back());

    // Switching to the chat shown with a message to reveal reads its messages again. The
    // switch ends with the reveal and advances no clock, so the highlight starts at startedMs.
    await(page->state().selectTopic(chat, target));
    const qint64 startedMs = clock.nowMs();
    const double from = list().scrollOffset();
    ASSERT_TRUE(frameUntil([&] { return list().revealedMessageId() == target; }));
    // Worked out anew at each call, because the row's top shifts as rows above it are measured. In
    // a view 600 high and with an alignment of a fifth, the row's top ends 120 below the upper
    // edge.
    const auto aligned = [&] {
        return double(list().rowTop(target).value()) -
               ChatPage::revealAlignment * list().viewportHeight();
    };
    // Ease-out: most of the way is covered in the first half of the time.
    while (clock.nowMs() - startedMs < ChatPage::revealMs / 2) {
        frames(1);
    }
    // An even movement would have covered about half the way by now. Of a distance of 10000 this
    // asks for more than 6000, which only a curve that starts fast can give.
    EXPECT_GT(std::abs(list().scrollOffset() - from), 0.6 * std::abs(aligned() - from));
    while (clock.nowMs() - startedMs <= ChatPage::revealMs) {
        frames(1);
    }
    // Heights measured on the way are made good within the animation's frames.
    frames(ChatPage::revealFrames);
    const int settled = list().scrollOffset();
    // Compared with the row's position as now measured. A target fixed when the animation began
    // would miss by the sum of the height corrections made on the way.
    EXPECT_NEAR(settled, aligned(), 1.0);
    frames(5);
    EXPECT_EQ(list().scrollOffset(), settled) << "the animation has ended";
    EXPECT_FALSE(page->scroll().following());

    const QColor tinted = tintAt(target);
    EXPECT_NE(tinted, background);
    EXPECT_GT(tinted.blue(), tinted.red()) << "the tint is the blue of the palette";
    EXPECT_EQ(page->state().fields().revealedMessageId, target);

    // Moves the clock to one millisecond before the highlight ends, whatever the animation has
    // used. With a highlight of 2000 and 700 already gone, it advances 1299 to reach 1999, and the
    // next single millisecond ends it. The steps above must together take less than the highlight,
    // or the amount would turn negative.
    clock.advance(ChatSwitching::highlightMs - (clock.nowMs() - startedMs) - 1);
    QApplication::processEvents();
    EXPECT_EQ(list().revealedMessageId(), target);
    clock.advance(1);
    QApplication::processEvents();
    // The highlight ends in three places: the list, the page's state and the painted pixels. A
    // tint left by a row that was not repainted would show only in the last check.
    EXPECT_FALSE(list().revealedMessageId());
    EXPECT_FALSE(page->state().fields().revealedMessageId);
    EXPECT_EQ(tintAt(target), background);
}

TEST_F(ChatPageTest, ClosingTheWindowStoresTheTypedDraftAndEndsTheScreen) {
    addService();
    FakeAudioPlayer* player = nullptr;
    // Has to be set before the page opens, so that its voice parts are made with this factory. The
    // page's side owns the player; the raw pointer only lets the test read its release count.
    voiceParts.players = [&player] {
        auto made = std::make_unique<FakeAudioPlayer>();
        player = made.get();
        return made;
    };
    open();
    ComposerTextField* field = page->composer()->textField();
    field->setFocus();
    QTest::keyClicks(field, u("typed just now"));
    QApplication::processEvents();
    ASSERT_EQ(page->state().fields().composerText, u("typed just now"));
    // The key is read while the screen is still alive, since closing the window releases the state
    // behind it.
    const QString key = page->state().drafts().draftKey();
    window->close();
    EXPECT_FALSE(page->state().alive()) << "the screen is released with the window";
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->releases, 1) << "the voice pieces were given up";
    // No debounce is waited for: the final write needs no further time to pass.
    ASSERT_TRUE(spinUntil(
        [&] { return ChatDraft::decode(storedSetting(key)).text == u("typed just now"); }));
}

TEST_F(ChatPageTest, AReplyTheFullDiskRefusedStaysShownAndTheCardStoresItOnceSpaceReturns) {
    addService();
    open();
    const QString answer = FullDisk::roomyText(u("An answer the disk has no room for."));
    testsupport::Reply reply;
    reply.status(200).header("Content-Type", "text/event-stream");
    // Sends a single piece of text and then holds the stream open. The reply can thus end only
    // through stopReply, at a moment when the disk is already full.
    reply.body("data: " + testsupport::openAiDelta(answer) + "\n\n").stall();
    server.enqueue(reply);
    typeAndSend(u("question"));
    ASSERT_TRUE(frameUntil([&] { return page->state().streamingText() == answer; }));
    const qint64 chat = page->state().fields().currentTopic->id;
    // Filled only after the question is stored and the text has arrived, so the answer is the one
    // thing the store refuses. The disk stays full for as long as this object lives.
    auto full = std::make_unique<FullDisk>(temp);
    page->state().stopReply();
    ASSERT_TRUE(frameUntil([&] { return !page->state().fields().replying; }));
    ASSERT_EQ(storedMessages(chat).size(), 1u);

    // Shown as it would be once stored, with its copy action, under a card that says why.
    ASSERT_TRUE(frameUntil([&] { return list().bubbleFor(0) != nullptr; }))
        << "the refused reply left the screen";
    // A reply that was not stored has no id from the database and is listed under 0. That is how
    // the test finds it here and checks later that it is gone.
    MessageBubble* shown = list().bubbleFor(0);
    ASSERT_NE(shown->markdown(), nullptr);
    EXPECT_EQ(shown->markdown()->toPlainText().trimmed(), answer.trimmed());
    ASSERT_NE(shown->meta(), nullptr);
    EXPECT_NE(shown->meta()->copyButton(), nullptr);
    ASSERT_NE(page->errorCard(), nullptr);
    EXPECT_TRUE(page->errorCard()->messageText()->shownText().contains(T(u("i18n.disk_full"))))
        << page->errorCard()->messageText()->shownText().toStdString();
    // A single button is expected, and it is the one that tries to store the reply again. Both
    // clicks below rely on it being the first.
    ASSERT_EQ(page->errorCard()->buttons().size(), 1);

    // Still full: the card stays and nothing is lost.
    QTest::mouseClick(page->errorCard()->buttons().front(), Qt::LeftButton);
    frames(10);
    EXPECT_NE(list().bubbleFor(0), nullptr);
    EXPECT_EQ(storedMessages(chat).size(), 1u);
    // Ends the full disk. The card is looked up again before the second click, because the failed
    // attempt may have replaced it.
    full.reset();
    ASSERT_NE(page->errorCard(), nullptr);
    QTest::mouseClick(page->errorCard()->buttons().front(), Qt::LeftButton);
    ASSERT_TRUE(frameUntil([&] { return page->errorCard() == nullptr; }));
    const std::vector<ChatMessage> stored = storedMessages(chat);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].content, answer);
    // The timing measured for the reply must survive the refused attempt and be stored with the
    // text, not just the text itself.
    EXPECT_TRUE(stored[1].totalMs);
    // The row now goes by its stored id, and the one under 0 has to be gone. If both stayed, the
    // answer would be shown twice.
    EXPECT_TRUE(frameUntil([&] { return list().bubbleFor(stored[1].id) != nullptr; }));
    EXPECT_EQ(list().bubbleFor(0), nullptr);
}

TEST_F(ChatPageTest, LeavingTheForegroundSavesTheDraftThroughThePagesLifeCycle) {
    addService();
    open();
    ComposerTextField* field = page->composer()->textField();
    field->setFocus();
    QTest::keyClicks(field, u("before switching away"));
    QApplication::processEvents();
    const QString key = page->state().drafts().draftKey();
    // Becoming inactive is enough; the test does not go on to any further state. Unlike closing
    // the window, this saves the draft and leaves the screen alive, as the last check confirms.
    appLifecycle.set(AppLifecycleState::inactive);
    ASSERT_TRUE(spinUntil(
        [&] { return ChatDraft::decode(storedSetting(key)).text == u("before switching away"); }));
    EXPECT_TRUE(page->state().alive());
}

TEST_F(ChatPageTest, TheMenuOpensTheDrawerWithTheChatList) {
    addService();
    open({900, 700});
    ASSERT_TRUE(page->menuButton()->isVisible());
    QTest::mouseClick(page->menuButton(), Qt::LeftButton);
    ASSERT_TRUE(page->drawer()->isOpen());
    EXPECT_EQ(page->drawer()->panel()->objectName(), u("topics_false"));
    EXPECT_EQ(page->drawer()->panel()->width(), ChatDrawer::panelWidth(900));
    // The width is not one fixed share of the window: 258 of 300 is 86 per cent, while 361 of 900
    // is about 40.
    EXPECT_EQ(ChatDrawer::panelWidth(900), 361);
    EXPECT_EQ(ChatDrawer::panelWidth(300), 258);
    // At x = 800 the click lands well beyond the panel, which is 361 wide here, so it hits the
    // area beside it and closes the drawer.
    QTest::mouseClick(page->drawer(), Qt::LeftButton, {}, QPoint(800, 300));
    EXPECT_FALSE(page->drawer()->isOpen());
}

// A fresh profile: the gate first, then the welcome panel, and the first load's end told once.
TEST_F(ChatPageTest, StartUpShowsTheGateThenTheWelcomeAndTellsReadyOnce) {
    // The palette callback below reads the preferences, so they are loaded before the app is
    // built.
    await(preferences->load());
    RootViewSetup setup;
    setup.palette = [this] { return paletteOf(*preferences); };
    setup.initialize = []() -> QCoro::Task<> { co_return; };
    int homeReady = 0;
    // Builds the page inside the app instead of through open(). The ready callback is wrapped, not
    // replaced: it counts the call and passes it on, because the app still has to learn that the
    // first load has ended.
    setup.home = [&](std::function<void()> onReady) -> QWidget* {
        page = new ChatPage(pageDeps(), [&homeReady, onReady = std::move(onReady)] {
            ++homeReady;
            onReady();
        });
        made.push_back(page->state().weak_from_this());
        return page;
    };
    setup.clock = &clock;
    setup.timers = &clock;
    auto app = std::make_unique<ModelChatApp>(std::move(setup));
    app->resize(1100, 760);
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    ASSERT_NE(app->gate(), nullptr);
    EXPECT_FALSE(app->gate()->revealed());
    ASSERT_TRUE(frameUntil([&] { return app->gate()->revealed(); }));
    // The gate is already open by now. The extra frames give a second ready call the time to
    // arrive, which the count of exactly one would reveal.
    frames(30);
    EXPECT_EQ(homeReady, 1);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->welcome(), nullptr);
    EXPECT_TRUE(page->welcome()->isVisible());
    EXPECT_EQ(page->title()->titleText()->text(), u("Tavrine"));
    // The app is destroyed first and takes the page with it. The pointer is then cleared so that
    // nothing later in the fixture uses a page that is gone.
    app.reset();
    page = nullptr;
}

// One picture of the gallery: a skin in its light or dark form, with the name used for the image
// file.
struct PageLook {
    PaletteSkin skin;
    bool dark;
    const char* name;
};

TEST_F(ChatPageTest, GalleryOfAChatWithAStreamedReply) {
    // Takes the colours in force before the loop applies others. The theme belongs to the whole
    // application, so without this the last look would carry over into later tests.
    const PaletteGuard palette{IosColors::current()};
    addService();
    open({1100, 760});
    // The reply mixes a numbered list, bold text, inline code and a code block, so that each
    // picture shows how these are drawn in its colours.
    server.enqueue(replyOf(ApiProtocol::openAi,
                           {u("Here is a short plan:\n\n"), u("1. **Water** the garden\n"),
                            u("2. Cut the `roses`\n\n"), u("```\nprint('done')\n```\n")}));
    typeAndSend(u("What should I do today?"));
    ASSERT_TRUE(frameUntil([&] { return replyStored(); }));
    frames(8);
    const GalleryFrames gallery{};
    const std::vector<std::pair<PaletteSkin, const char*>> skins = {
        {PaletteSkin::blue, "blue"},
        {PaletteSkin::teal, "teal"},
        {PaletteSkin::wechat, "wechat"},
        {PaletteSkin::violet, "violet"}};
    std::vector<PageLook> pageLooks;
    // Four skins in two forms make eight pictures, each skin's light form before its dark one.
    for (const auto& [skin, name] : skins) {
        pageLooks.push_back({skin, false, name});
        pageLooks.push_back({skin, true, name});
    }
    for (const PageLook& look : pageLooks) {
        // The chat is built once and only recoloured here. The update and the two frames let the
        // new theme reach the widgets before the window is grabbed.
        applyAppTheme(IosColors::resolve(look.skin, look.dark));
        window->update();
        frames(2);
        gallery.hold();
        // The dark form of teal, for example, is saved as chat-page-teal-dark. The pictures are
        // not compared with anything here; the assertion after the loop only makes sure that the
        // chat still holds its two messages.
        gallery.save(window->grab().toImage(), u("chat-page-") + QString::fromLatin1(look.name) +
                                                   (look.dark ? u("-dark") : u("-light")));
    }
    ASSERT_EQ(page->state().fields().messages.size(), 2u);
}

} // namespace
