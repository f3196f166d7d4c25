/*
 * Drives a message list widget through its public calls and reads back bubbles, offsets, heights
 * and counters to pin down which rows are built, laid out and painted. Stored messages go in
 * through setMessages and a reply under way through setLive and setStreamingText; streamed text
 * reaches the screen when the test advances a hand-driven clock by one frame. When a reply ends,
 * the tests first store the message and then clear the live row, and they expect the rendered
 * document and the row's place to carry over. The fixture shows the list at 800 by 600, so
 * geometry is real.
 */
#include "chat/widgets/ChatMessageList.h"

#include "chat/AttachmentImages.h"
#include "chat/widgets/AssistantMarkdown.h"
#include "chat/widgets/ChatLoadingStatus.h"
#include "chat/widgets/ChatMessageMeta.h"
#include "core/AttachmentStore.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"

#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/ManualClock.h"
#include "support/SpinUntil.h"
#include "support/widgets/PaintCount.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// The result depends on the id alone, so two calls with one id give equal messages, which the
// tests for unchanged rows rely on. Odd ids are user questions and even ids are assistant answers:
// message(3) is a question, message(4) an answer with a heading, a list and a code block.
ChatMessage message(qint64 id) {
    ChatMessage m;
    m.id = id;
    m.role = id % 2 == 1 ? QStringLiteral("user") : QStringLiteral("assistant");
    m.content = m.isUser() ? QStringLiteral("Question %1").arg(id)
                           : QStringLiteral("## Answer %1\n\n- one\n- two\n\n```\ncode %1\n```\n"
                                            "Some closing words for the answer.")
                                 .arg(id);
    m.modelId = QStringLiteral("model");
    m.totalMs = 1200;
    return m;
}

// Ids run from 1 to count without gaps, so the message with id n sits at index n - 1. For example,
// messages[1] is the answer with id 2.
std::vector<ChatMessage> storedChat(int count) {
    std::vector<ChatMessage> messages;
    for (int i = 1; i <= count; ++i)
        messages.push_back(message(i));
    return messages;
}

// A wheel turn as the window system delivers it: unhandled, it travels on to the parents.
void wheel(QWidget* over, int notches, std::optional<QPoint> point = std::nullopt) {
    const QPoint at = point.value_or(over->rect().center());
    // One notch is 120 units of angle delta, and a negative count turns the wheel towards the
    // user, which scrolls down.
    QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Qt offers a wheel event to the parents only if it is spontaneous; otherwise the widget under
    // it is the only one asked.
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Calls notify directly because sendEvent would clear the spontaneous flag set above.
    QApplication::instance()->notify(over, &event);
}

class ChatMessageListTest : public ::testing::Test {
protected:
    // Waits until the window is exposed, so that later size, visibility and paint checks work on a
    // list that is really on screen.
    ChatMessageListTest() {
        list.resize(800, 600);
        list.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    // The bubbles the list still holds as widgets, once released ones are gone.
    int bubbleWidgets() {
        // Widgets released with deleteLater stay children until their deferred delete event runs,
        // so these events are flushed before counting. Without this, rows already given up would
        // still be counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return int(
            list.viewport()->findChildren<MessageBubble*>(Qt::FindDirectChildrenOnly).size());
    }
    ChatMessageList::LiveRow liveRow(QString text) {
        ChatMessageList::LiveRow row;
        row.text = std::move(text);
        return row;
    }

    // Members are built in this order and destroyed in reverse. The store needs the folder, the
    // thumbnails need the store, and the list takes both the thumbnails and the clock, so it must
    // stay last.
    const EnglishTexts english;
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    AttachmentThumbnails thumbnails{store};
    // Time moves only through advance, which lets a test decide exactly how many frames a streamed
    // text gets.
    ManualClock frames;
    ChatMessageList list{
        {[](ChatInfoField) { return true; }, &thumbnails, nullptr}, nullptr, frames};
};

// Checks the two placeholder texts by their translation keys, then that either a live row or a
// stored message is enough to remove them. The live row is cleared before the messages are set, so
// each cause is tested on its own.
TEST_F(ChatMessageListTest, TheEmptyStateGivesWayToTheMessages) {
    EXPECT_TRUE(list.showsEmptyState());
    QStringList keys;
    for (const WrappedText* text : list.findChildren<WrappedText*>())
        keys << text->key();
    EXPECT_EQ(keys, (QStringList{"i18n.start_new_chat", "i18n.type_a_message_to_begin"}));
    list.setLive(liveRow({}));
    EXPECT_FALSE(list.showsEmptyState()); // a reply running here is no empty chat
    list.setLive(std::nullopt);
    list.setMessages(storedChat(1));
    EXPECT_FALSE(list.showsEmptyState());
    EXPECT_NE(list.bubbleFor(1), nullptr);
}

// With 400 messages, the rows built must stay below 40 at the top and again after a jump to the
// end, where the first row must be gone. The content height still has to cover the rows not built:
// more than 400 * 40 = 16000 pixels.
TEST_F(ChatMessageListTest, OnlyRowsNearTheViewAreBuilt) {
    list.setMessages(storedChat(400));
    EXPECT_LT(list.builtRowCount(), 40);
    EXPECT_NE(list.bubbleFor(1), nullptr);
    EXPECT_EQ(list.bubbleFor(400), nullptr);
    EXPECT_GT(list.contentHeight(), 400 * 40);
    list.setScrollOffset(list.maxScrollOffset());
    EXPECT_NE(list.bubbleFor(400), nullptr);
    EXPECT_EQ(list.bubbleFor(1), nullptr);
    EXPECT_LT(bubbleWidgets(), 40);
    // Building the last rows replaces estimated heights with measured ones, which can move the
    // maximum; the view must still be at the very end.
    EXPECT_EQ(list.scrollOffset(), list.maxScrollOffset());
}

// Rows are sized before they show; a text view measured then must not keep its default width.
TEST_F(ChatMessageListTest, AShortMessageTakesOnlyTheWidthItNeeds) {
    std::vector<ChatMessage> messages = storedChat(2);
    // Wider than a text view's default width, narrower than half the cap.
    messages[0].content = QStringLiteral("What should I do today?");
    messages[1].content = QStringLiteral("Water the garden, then rest.");
    list.setMessages(messages);
    // The cap is the greatest bubble width for this viewport. Both texts are short enough that
    // their bubbles must stay under half of it, for the user's row and the assistant's alike.
    const int cap = MessageBubble::widthCap(list.viewport()->width());
    for (const qint64 id : {1, 2}) {
        const MessageBubble* row = list.bubbleFor(id);
        ASSERT_NE(row, nullptr);
        EXPECT_LT(row->bubble()->width(), cap / 2) << id;
    }
}

// Counts bubbles built across repeated setMessages calls. The counter only tells how many were
// made, so the pointer of row 1 is compared too, to show that the same widget stayed.
TEST_F(ChatMessageListTest, EqualMessagesBuildNothingAgain) {
    list.setMessages(storedChat(6));
    const int built = list.bubblesBuilt();
    MessageBubble* first = list.bubbleFor(1);
    list.setMessages(storedChat(6));
    EXPECT_EQ(list.bubblesBuilt(), built);
    EXPECT_EQ(list.bubbleFor(1), first);
    // One changed field builds that row alone.
    std::vector<ChatMessage> changed = storedChat(6);
    // Index 3 is the answer with id 4; the other five messages stay equal to the ones already
    // shown.
    changed[3].outputTokens = 9;
    list.setMessages(changed);
    EXPECT_EQ(list.bubblesBuilt(), built + 1);
    EXPECT_EQ(list.bubbleFor(1), first);
    // A message added at the end builds that one.
    changed.push_back(message(7));
    list.setMessages(changed);
    // The count is measured from the first fill: one for the changed row and one for the row
    // added.
    EXPECT_EQ(list.bubblesBuilt(), built + 2);
}

// Sends 100 text updates, 20 in each of 5 frames, and allows the live row at most 6 relayouts. The
// bubble must remain the same object and no other may be built, yet the text shown at the end must
// be complete.
TEST_F(ChatMessageListTest, StreamingLaysOutOnlyTheLiveRow) {
    list.setMessages(storedChat(4));
    list.setLive(liveRow(QStringLiteral("The")));
    MessageBubble* live = list.liveBubble();
    ASSERT_NE(live, nullptr);
    const int built = list.bubblesBuilt();
    const int relayouts = list.liveRelayouts();
    QString text = QStringLiteral("The");
    for (int frame = 0; frame < 5; ++frame) {
        for (int chunk = 0; chunk < 20; ++chunk) {
            text += QStringLiteral(" word");
            list.setStreamingText(text);
            list.setElapsedMs(frame * 50 + chunk);
        }
        // The chunks of a frame are gathered until here; moving the clock by one frame length lets
        // the latest text be rendered.
        frames.advance(ChatStreamingReply::frameMs);
    }
    EXPECT_EQ(list.bubblesBuilt(), built);
    EXPECT_EQ(list.liveBubble(), live);
    EXPECT_EQ(live->markdown()->data(), text);
    // One relayout for each of the 5 frames, plus one to spare.
    EXPECT_LE(list.liveRelayouts() - relayouts, 5 + 1);
    ASSERT_NE(live->status(), nullptr);
    // The last update came in frame 4 with chunk 19, so the status line must read 4 * 50 + 19 =
    // 219 ms.
    EXPECT_EQ(live->status()->elapsedMs(), 4 * 50 + 19);
    // The rows under way keep their height in step with the text.
    EXPECT_EQ(list.contentHeight(), live->y() + list.scrollOffset() + live->height());
}

// Painting was most of a streamed reply's cost while every render repainted every row shown.
TEST_F(ChatMessageListTest, StreamingRepaintsOnlyTheRowThatChanged) {
    // Short enough that the list never needs its scroll bar, which would lay every row out.
    list.setMessages(storedChat(1));
    list.setLive(liveRow(QStringLiteral("The")));
    // Lets the first text render and paint before the counters are attached, so that only repaints
    // caused by the streaming below are counted.
    frames.advance(ChatStreamingReply::frameMs);
    QApplication::processEvents();
    ASSERT_NE(list.bubbleFor(1), nullptr);
    ASSERT_NE(list.liveBubble(), nullptr);
    PaintCount stored(list.bubbleFor(1));
    PaintCount live(list.liveBubble()->markdown()->viewport());
    const int top = list.bubbleFor(1)->y();
    QString text = QStringLiteral("The");
    for (int frame = 0; frame < 5; ++frame) {
        // Adds two new paragraphs in each frame, so the live row has to grow and not merely redraw
        // its last line.
        text += QStringLiteral("\n\nword ").repeated(2);
        list.setStreamingText(text);
        frames.advance(ChatStreamingReply::frameMs);
        // Paint events are queued, so they must be run within each frame for the counters to see
        // them.
        QApplication::processEvents();
    }
    ASSERT_EQ(list.liveBubble()->markdown()->data(), text);
    EXPECT_EQ(list.bubbleFor(1)->y(), top) << "the rows above the reply did not move";
    EXPECT_GT(live.count, 0);
    EXPECT_EQ(stored.count, 0);
}

// The end of a long reply rendered and laid its text out twice more: once when the live row
// lost its status line and once for the stored row.
TEST_F(ChatMessageListTest, TheStoredReplyKeepsTheLiveRowsRenderedText) {
    std::vector<ChatMessage> messages = storedChat(2);
    list.setMessages(messages);
    const QString text = QStringLiteral("## Long\n\n") + QStringLiteral("word ").repeated(3000);
    list.setLive(liveRow(text));
    // A long text may take more than one frame to appear, so 20 frames are run and the next checks
    // require the whole text to be there.
    for (int frame = 0; frame < 20; ++frame)
        frames.advance(ChatStreamingReply::frameMs);
    ASSERT_NE(list.liveBubble(), nullptr);
    ASSERT_EQ(list.liveBubble()->markdown()->data(), text);
    // The document's address stands for the rendered text: if a later row shows this same pointer,
    // the text was handed over and not rendered again.
    const QTextDocument* rendered = list.liveBubble()->markdown()->document();
    // The same text without its status line, as the live row looks once the reply has ended but is
    // not stored yet.
    ChatMessageList::LiveRow ended = liveRow(text);
    ended.showStatus = false;
    list.setLive(ended);
    ASSERT_NE(list.liveBubble(), nullptr);
    EXPECT_EQ(list.liveBubble()->status(), nullptr);
    EXPECT_EQ(list.liveBubble()->markdown()->document(), rendered);
    const int liveHeight = list.liveBubble()->height();

    // Id 4 rather than 3, because an even id makes the message an assistant's and gives it a
    // markdown view.
    ChatMessage stored = message(4);
    stored.content = text;
    messages.push_back(stored);
    // The stored row arrives while the live row still exists, and the live row is cleared
    // afterwards. In this order the rendered document has a living owner to come from.
    list.setMessages(messages);
    list.setLive(std::nullopt);
    MessageBubble* answer = list.bubbleFor(4);
    ASSERT_NE(answer, nullptr);
    ASSERT_NE(answer->markdown(), nullptr);
    EXPECT_EQ(answer->markdown()->document(), rendered);
    EXPECT_EQ(answer->markdown()->data(), text);
    ASSERT_NE(answer->meta(), nullptr);
    EXPECT_GT(answer->height(), liveHeight) << "the info row was added";
    EXPECT_EQ(list.liveBubble(), nullptr);
    // Counting the real child widgets shows that the live bubble was released and did not stay
    // behind next to the stored row.
    EXPECT_EQ(bubbleWidgets(), list.builtRowCount());
}

// Makes the row with id 2 go through a rebuild in two ways and expects a new bubble around the old
// document. The build counter must rise, or the equal pointer would only show that nothing was
// rebuilt.
TEST_F(ChatMessageListTest, ALongReplyShownAgainIsNotRenderedAgain) {
    std::vector<ChatMessage> messages = storedChat(60);
    messages[1].content = QStringLiteral("## Long\n\n") + QStringLiteral("word ").repeated(2000);
    list.setMessages(messages);
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"scrolled away and back",
         [&] {
             list.setScrollOffset(list.maxScrollOffset());
             // Proves that the row was really dropped. A failed assertion leaves only this lambda,
             // so the offset stays at the end and the check for row 2 after the step fails as
             // well.
             ASSERT_EQ(list.bubbleFor(2), nullptr);
             list.setScrollOffset(0);
         }},
        {"the info row's choices changed", [&] { list.refreshInfo(); }},
    };
    for (const Step& step : steps) {
        ASSERT_NE(list.bubbleFor(2), nullptr) << step.name;
        const QTextDocument* rendered = list.bubbleFor(2)->markdown()->document();
        const int built = list.bubblesBuilt();
        step.act();
        ASSERT_NE(list.bubbleFor(2), nullptr) << step.name;
        EXPECT_GT(list.bubblesBuilt(), built) << step.name;
        EXPECT_EQ(list.bubbleFor(2)->markdown()->document(), rendered) << step.name;
        EXPECT_EQ(list.bubbleFor(2)->markdown()->data(), messages[1].content) << step.name;
    }
}

// Someone reading halfway up must not see rows jump when the reply below is stored. The visible
// bubbles are kept with their y, and afterwards the same widgets must be at the same places with
// the scroll offset unchanged.
TEST_F(ChatMessageListTest, AReplyEndingWhileReadingUpKeepsTheRowsInPlace) {
    std::vector<ChatMessage> messages = storedChat(40);
    list.setMessages(messages);
    list.setLive(
        liveRow(QStringLiteral("## Streaming\n\n") + QStringLiteral("word ").repeated(300)));
    frames.advance(ChatStreamingReply::frameMs);
    list.setScrollOffset(list.maxScrollOffset() / 2);
    const int offset = list.scrollOffset();
    std::vector<std::pair<MessageBubble*, int>> placed;
    for (MessageBubble* bubble : list.viewport()->findChildren<MessageBubble*>()) {
        // Keeps rows that overlap the view even partly: the bottom edge lies below the view's top
        // and the top edge above its bottom.
        if (bubble->isVisible() && bubble->y() + bubble->height() > 0 &&
            bubble->y() < list.viewportHeight())
            placed.emplace_back(bubble, bubble->y());
    }
    ASSERT_FALSE(placed.empty());
    ChatMessage stored = message(41);
    stored.content = QStringLiteral("## Streaming\n\n") + QStringLiteral("word ").repeated(300);
    messages.push_back(stored);
    list.setMessages(messages);
    list.setLive(std::nullopt);
    EXPECT_EQ(list.scrollOffset(), offset);
    for (const auto& [bubble, y] : placed)
        EXPECT_EQ(bubble->y(), y);
}

TEST_F(ChatMessageListTest, TheStoredReplyTakesTheLiveRowsPlaceInView) {
    std::vector<ChatMessage> messages = storedChat(30);
    list.setMessages(messages);
    const QString text = QStringLiteral("word ").repeated(2000);
    list.setLive(liveRow(text));
    // Renders the streamed text first, so that the maximum offset used below belongs to the full
    // height of the row.
    frames.advance(ChatStreamingReply::frameMs);
    // The live row's top a little above the view's top: it is the first row shown.
    list.setScrollOffset(list.maxScrollOffset());
    const int liveTop = list.liveBubble()->y() + list.scrollOffset();
    // Scrolls 30 pixels past the row's top, so the row is cut by the view's upper edge. A stored
    // row placed from an estimated height would show up here as a shifted y.
    list.setScrollOffset(liveTop + 30);
    const int shownAt = list.liveBubble()->y();
    ChatMessage stored = message(31);
    stored.content = text;
    messages.push_back(stored);
    list.setMessages(messages);
    list.setLive(std::nullopt);
    ASSERT_NE(list.bubbleFor(31), nullptr);
    EXPECT_EQ(list.bubbleFor(31)->y(), shownAt);
}

TEST_F(ChatMessageListTest, AWheelOverACodeBlockScrollsTheList) {
    std::vector<ChatMessage> messages = storedChat(30);
    list.setMessages(messages);
    list.setScrollOffset(0);
    QSignalSpy user(&list, &ChatMessageList::userScrolled);
    AssistantMarkdown* markdown = list.bubbleFor(2)->markdown();
    ASSERT_NE(markdown, nullptr);
    // Searches the rendered document for the text inside the code block of message 2 and takes the
    // text block that holds it, so the wheel lands on the code wherever the layout put it.
    const QTextBlock code = markdown->document()->findBlock(
        markdown->document()->find(QStringLiteral("code 2")).selectionStart());
    const QRect block = markdown->document()->documentLayout()->blockBoundingRect(code).toRect();
    wheel(markdown->viewport(), -1, block.center());
    EXPECT_GT(list.scrollOffset(), 0);
    EXPECT_GE(user.count(), 1);
}

// The signal must stay silent for scrolling done by code and for a new live row, and must fire for
// the wheel, the keys and the scroll bar.
TEST_F(ChatMessageListTest, OnlyTheUsersScrollingCountsAsSuch) {
    list.setMessages(storedChat(60));
    QSignalSpy user(&list, &ChatMessageList::userScrolled);
    list.setScrollOffset(500);
    list.setLive(liveRow(QStringLiteral("more")));
    EXPECT_EQ(user.count(), 0);
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    // The steps run in sequence and depend on it, since each must change the offset: page up needs
    // the page down before it, and home needs end. Home leaves the list at 0, so the scroll bar's
    // page step has room to move.
    const Step steps[] = {
        {"wheel", [&] { wheel(list.viewport(), -1); }},
        {"page down", [&] { QTest::keyClick(&list, Qt::Key_PageDown); }},
        {"page up", [&] { QTest::keyClick(&list, Qt::Key_PageUp); }},
        {"end", [&] { QTest::keyClick(&list, Qt::Key_End); }},
        {"home", [&] { QTest::keyClick(&list, Qt::Key_Home); }},
        {"scroll bar",
         [&] { list.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd); }},
    };
    for (const Step& step : steps) {
        const int before = user.count();
        const int offset = list.scrollOffset();
        step.act();
        EXPECT_GT(user.count(), before) << step.name;
        EXPECT_NE(list.scrollOffset(), offset) << step.name;
    }
    // The last two steps go to 0 and then one page down, so the offset is exactly one page step.
    EXPECT_EQ(list.scrollOffset(), list.verticalScrollBar()->pageStep());
}

TEST_F(ChatMessageListTest, TheRevealedRowIsTinted) {
    list.setMessages(storedChat(3));
    list.setRevealedMessageId(2);
    const std::optional<int> top = list.rowTop(2);
    ASSERT_TRUE(top);
    QApplication::processEvents();
    const QImage frame = list.viewport()->grab().toImage();
    // The pixel just above the row serves as the plain background, and the expected tint is the
    // blue laid over it at 0.12. For a row at the very top, y is held at 0 to stay inside the
    // image.
    const QColor expected = IosColors::compositeOver(
        IosColors::current().blue, 0.12, frame.pixelColor(2, *top - 1 > 0 ? *top - 1 : 0));
    const QColor tinted = frame.pixelColor(2, *top + 2);
    // Allows a difference of 2 in each channel for rounding when the colours are blended.
    EXPECT_NEAR(tinted.red(), expected.red(), 2);
    EXPECT_NEAR(tinted.green(), expected.green(), 2);
    EXPECT_NEAR(tinted.blue(), expected.blue(), 2);
    // An id that is not in the list has no top, as opposed to a top of 0.
    EXPECT_EQ(list.rowTop(99), std::nullopt);
}

// A row far below has a top before it is built, from estimated heights. Scrolling there measures
// rows and must announce the change, after which rowTop has to agree with the bubble's real
// position.
TEST_F(ChatMessageListTest, RowTopsAreEstimatedThenMeasured) {
    list.setMessages(storedChat(300));
    const std::optional<int> estimated = list.rowTop(300);
    ASSERT_TRUE(estimated);
    QSignalSpy moved(&list, &ChatMessageList::rowGeometryChanged);
    list.setScrollOffset(list.maxScrollOffset());
    EXPECT_GE(moved.count(), 1);
    MessageBubble* last = list.bubbleFor(300);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*list.rowTop(300), last->y() + list.scrollOffset());
}

// Triggers actions on the bubbles themselves and expects the list's own signals: a copy carries
// the whole message, speech only its id. For the live row there is no stored message, so the
// copied one must hold the streamed text.
TEST_F(ChatMessageListTest, RowsHandTheirActionsOn) {
    list.setMessages(storedChat(2));
    list.setSpeech(SpeechPlaybackState::idle, std::nullopt, true);
    QSignalSpy copies(&list, &ChatMessageList::copyRequested);
    QSignalSpy speech(&list, &ChatMessageList::speechRequested);
    list.bubbleFor(2)->copyAction()->trigger();
    ASSERT_EQ(copies.count(), 1);
    EXPECT_EQ(copies.at(0).at(0).value<ChatMessage>().id, 2);
    QTest::mouseClick(list.bubbleFor(2)->meta()->speechButton(), Qt::LeftButton);
    ASSERT_EQ(speech.count(), 1);
    EXPECT_EQ(speech.at(0).at(0).toLongLong(), 2);
    // While it plays, another reply's button is disabled and this one stops it.
    list.setSpeech(SpeechPlaybackState::playing, 2, true);
    EXPECT_TRUE(list.bubbleFor(2)->meta()->speechButton()->isEnabled());
    list.setLive(liveRow(QStringLiteral("live text")));
    list.liveBubble()->copyAction()->trigger();
    ASSERT_EQ(copies.count(), 2);
    EXPECT_EQ(copies.at(1).at(0).value<ChatMessage>().content, QStringLiteral("live text"));
}

// The reply may end while the live bubble's menu is open: the bubble goes, the menu with it, and
// nothing runs a loop of its own meanwhile.
TEST_F(ChatMessageListTest, TheLiveBubblesMenuOpensWithoutALoopAndGoesWithTheBubble) {
    list.setMessages(storedChat(2));
    list.setLive(liveRow(QStringLiteral("live text")));
    MessageBubble* live = list.liveBubble();
    ASSERT_NE(live, nullptr);
    QWidget* view = live->markdown()->viewport();
    bool ended = false;
    // A timer of 0 ms fires as soon as an event loop runs. A menu that ran its own loop would let
    // it fire before sendEvent returns, and ended would already be true.
    QTimer::singleShot(0, &list, [&] {
        list.setLive(std::nullopt);
        // Deletes the released bubble at once, so the menu's fate can be checked as soon as ended
        // is set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ended = true;
    });
    const QPoint at = view->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
    QApplication::sendEvent(view, &event);
    EXPECT_FALSE(ended) << "the menu ran the event loop";
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().contains(live->copyAction()));
    // A QPointer turns null when its object is destroyed, so it can be asked about the menu after
    // the bubble has gone.
    const QPointer<QMenu> open = menu;
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    EXPECT_TRUE(open.isNull());
    EXPECT_EQ(list.liveBubble(), nullptr);
}

TEST_F(ChatMessageListTest, AnAgentsLiveRowStaysEmptyUntilItsAnswerHasText) {
    list.setMessages(storedChat(2));
    ChatMessageList::LiveRow row = liveRow({});
    // With this flag and no text, the live row has no bubble at all; the first streamed text
    // creates it and adds to the content height, without another setLive.
    row.emptyUntilText = true;
    list.setLive(row);
    EXPECT_EQ(list.liveBubble(), nullptr);
    const int height = list.contentHeight();
    list.setStreamingText(QStringLiteral("Now"));
    ASSERT_NE(list.liveBubble(), nullptr);
    EXPECT_GT(list.contentHeight(), height);
}

} // namespace
