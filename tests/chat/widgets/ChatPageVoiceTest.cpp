// The chat page's voice controls over the real controller: the mode button and the hold-to-talk
// area, the overlay over the window during a press, the placed transcript and its caret, and a
// reply's read-aloud button with its indicator. The looks are saved as PNG files when
// TAVRINE_GALLERY_DIR names a folder.
#include "chat/widgets/ChatPage.h"

#include "chat/widgets/ChatComposer.h"
#include "chat/widgets/ChatMessageMeta.h"
#include "chat/widgets/ComposerTextField.h"
#include "chat/widgets/HoldToTalkArea.h"
#include "chat/widgets/MessageBubble.h"
#include "chat/widgets/WidgetChatHost.h"
#include "ui/AppTheme.h"
#include "voice/widgets/SpeechPlaybackIndicator.h"
#include "voice/widgets/VoiceRecordingOverlay.h"

#include "support/ChatVoiceFixture.h"
#include "support/Utf8.h"
#include "support/widgets/ChatScreenFixture.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;
namespace answers = testsupport::speechAnswers;

// Presses the chat page's voice controls and follows each press through the controller's fields,
// the widgets and the requests that reach the test server. A test calls open() first, which opens
// the page and keeps a shared reference to its controller in `state`; TearDown() drops that
// reference again. Server replies are queued before the input that leads to their request, and
// recorder and player are moved on by hand. What follows an input mostly finishes in later frames,
// so the tests wait with frameUntil() before they check.
class ChatPageVoiceTest : public ChatVoiceFixtureOf<ChatScreenFixture> {
public:
    // The page owns the controller; the fixture's own hold would keep it past the page.
    void TearDown() override { state.reset(); }
    // shared_from_this() joins the ownership the page already has instead of starting a second
    // one, so the controller is deleted once, after both the page and `state` have let go of it.
    ChatPage& open() {
        ChatPage& shown = openPage();
        state = shown.state().shared_from_this();
        return shown;
    }
    // The button is found by its object name, and findChild() gives null when nothing has that
    // name. The first test asserts on this before it clicks.
    QAbstractButton* modeButton(ChatPage& page) {
        return page.composer()->findChild<QAbstractButton*>(u("composer-mode"));
    }
    // A stored chat with a question and its reply, shown.
    qint64 showReply(const QString& reply) {
        (void)addService();
        // The question is stored before the reply, so it comes first in the shown messages. The
        // read-aloud test relies on that when it takes messages.front() as the other message.
        const qint64 topic = temp.addTopic(u("Spoken"));
        const ProviderConfig config = await(store().providers()).front();
        (void)await(store().addMessage(topic, u("user"), u("Read it"), u("m1"), config));
        const qint64 answer =
            await(store().addMessage(topic, u("assistant"), reply, u("m1"), config));
        ChatHomeFixture::show(topic);
        // An ASSERT_ macro returns without a value, which a helper with a result cannot do. A
        // timeout is therefore recorded as a failure and the id is still returned.
        EXPECT_TRUE(frameUntil([&] { return page->list()->bubbleFor(answer) != nullptr; }));
        return answer;
    }
    // The bubble is dereferenced at once, so the message must already have one in the list.
    // showReply() waits for exactly that.
    ChatMessageMeta* metaOf(qint64 messageId) { return page->list()->bubbleFor(messageId)->meta(); }
};

TEST_F(ChatPageVoiceTest, TheModeButtonSwitchesBetweenTheFieldAndTheHoldToTalkArea) {
    ChatPage& shown = open();
    ChatComposer* composer = shown.composer();
    ASSERT_NE(modeButton(shown), nullptr);
    EXPECT_TRUE(composer->textField()->isVisible());
    QTest::mouseClick(modeButton(shown), Qt::LeftButton);
    // The wait is on the widget that appears and the next check on the one that goes, so a page
    // that left both visible would fail here.
    ASSERT_TRUE(frameUntil([&] { return composer->holdToTalk()->isVisible(); }));
    EXPECT_FALSE(composer->textField()->isVisible());
    EXPECT_TRUE(fields().voiceMode);
    QTest::mouseClick(modeButton(shown), Qt::LeftButton);
    ASSERT_TRUE(frameUntil([&] { return composer->textField()->isVisible(); }));
    EXPECT_FALSE(composer->holdToTalk()->isVisible());
}

TEST_F(ChatPageVoiceTest, APressCoversTheWindowAndTheTranscriptEndsWithTheCaret) {
    addSpeech(u("v1"), VoiceProtocol::openAi);
    ChatPage& shown = open();
    // The blanks at both ends show how the transcript is joined to a draft. "  word  " is trimmed
    // to "word", a line break follows, then "hello", which gives "word\nhello".
    type(u("  word  "));
    QTest::mouseClick(modeButton(shown), Qt::LeftButton);
    HoldToTalkArea* area = shown.composer()->holdToTalk();
    ASSERT_TRUE(frameUntil([&] { return area->isVisible(); }));
    server.enqueue(answers::openAiTranscript(u("hello")));
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(100, 20));
    VoiceRecordingOverlay* overlay = shown.host().voiceOverlay();
    ASSERT_NE(overlay, nullptr);
    // The geometry is compared with the whole window's rectangle and not with the page's, so the
    // overlay has to start at the window's corner and reach its full size.
    EXPECT_EQ(overlay->geometry(), shown.window()->rect());
    ASSERT_TRUE(startedRecording());
    recordASecond();
    // A drag in Qt is a move event with no button of its own and the held button in the second
    // set. The global point is mapped from the same local one so that the two agree. Going from x
    // = 100 to x = 180 changes the release action to review.
    QMouseEvent move(QEvent::MouseMove, QPointF(180, 20), area->mapToGlobal(QPointF(180, 20)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    EXPECT_EQ(fields().releaseAction, VoiceReleaseAction::review);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(180, 20));
    // The overlay has to be gone as soon as the release returns, with no frame in between, while
    // the transcript is still awaited.
    EXPECT_EQ(shown.host().voiceOverlay(), nullptr);
    EXPECT_TRUE(fields().transcribing);
    ASSERT_TRUE(frameUntil([&] { return !fields().transcribing; }));
    // Review puts the transcript into the draft and leaves voice mode, so the text field comes
    // back without a press on the mode button.
    ASSERT_TRUE(frameUntil([&] { return shown.composer()->textField()->isVisible(); }));
    EXPECT_EQ(shown.composerText()->toPlainText(), u("word\nhello"));
    // The caret stands behind the last character: 4 for "word", 1 for the line break and 5 for
    // "hello" make position 10.
    EXPECT_EQ(shown.composer()->textField()->textCursor().position(), u("word\nhello").size());
}

TEST_F(ChatPageVoiceTest, AReplysButtonReadsItsTextAndShowsEachState) {
    addSpeech(u("v1"), VoiceProtocol::openAi);
    open();
    const qint64 answer = showReply(u("The **answer**"));
    // This is the question's id, used below to look at a message that is not being read.
    const qint64 other = fields().messages.front().id;
    ASSERT_TRUE(frameUntil([&] { return fields().speechAvailable; }));
    server.enqueue(answers::openAiSpeech(answers::mp3Audio()));
    // With the hold set, the player takes the file but does not report that it plays. The loading
    // state then lasts until startPlayback(), and completePlayback() ends the playing state.
    player->holdPlay = true;
    QTest::mouseClick(metaOf(answer)->speechButton(), Qt::LeftButton);
    ASSERT_TRUE(frameUntil([&] { return !player->played.isEmpty(); }));
    // The wait before this saw the player receive audio, so the speech request has been answered
    // and is the last one the server recorded.
    const Json body = Json::parse(server.requests().back().body.toStdString());
    EXPECT_EQ(body["input"], "The answer") << "the reply's text, made readable";
    EXPECT_EQ(metaOf(answer)->speechIndicator()->state(), SpeechPlaybackState::loading);
    EXPECT_FALSE(metaOf(answer)->speechButton()->isEnabled()) << "this message loading";
    player->startPlayback();
    ASSERT_TRUE(frameUntil([&] {
        return metaOf(answer)->speechIndicator()->state() == SpeechPlaybackState::playing;
    }));
    EXPECT_TRUE(metaOf(answer)->speechButton()->isEnabled()) << "this message playing: stop";
    // The question may have no read-aloud button at all, so its state is checked only when there
    // is one.
    if (ChatMessageMeta* meta = metaOf(other); meta->speechButton() != nullptr) {
        EXPECT_FALSE(meta->speechButton()->isEnabled()) << "another message playing";
    }
    player->completePlayback();
    ASSERT_TRUE(frameUntil(
        [&] { return metaOf(answer)->speechIndicator()->state() == SpeechPlaybackState::idle; }));
    EXPECT_TRUE(metaOf(answer)->speechButton()->isEnabled()) << "idle";
    // Once the playback has ended, the audio written for it must no longer be on disk.
    EXPECT_TRUE(speechFiles().isEmpty());
}

TEST_F(ChatPageVoiceTest, TheVoiceControlsInBothLooks) {
    const EnglishTexts english;
    const PaletteGuard palette{IosColors::current()};
    addSpeech(u("v1"), VoiceProtocol::openAi);
    ChatPage& shown = open();
    const qint64 answer = showReply(u("A reply to read aloud, with **some** words."));
    ASSERT_TRUE(frameUntil([&] { return fields().speechAvailable; }));
    QTest::mouseClick(modeButton(shown), Qt::LeftButton);
    ASSERT_TRUE(frameUntil([&] { return shown.composer()->holdToTalk()->isVisible(); }));
    // A pass starts in voice mode with an empty draft, and the last steps of the loop bring that
    // state back for the next look.
    for (const bool dark : {false, true}) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        const QString look = dark ? u("-dark") : u("-light");
        frames(2);
        saveFrame(*window, u("chat-voice-mode") + look);
        // The read-aloud spinner, then the playing speaker.
        server.enqueue(answers::openAiSpeech(answers::mp3Audio()));
        player->holdPlay = true;
        QTest::mouseClick(metaOf(answer)->speechButton(), Qt::LeftButton);
        ASSERT_TRUE(frameUntil([&] { return !player->played.isEmpty(); }));
        frames(2);
        saveFrame(*window, u("chat-read-aloud-loading") + look);
        player->startPlayback();
        ASSERT_TRUE(
            frameUntil([&] { return fields().speechState == SpeechPlaybackState::playing; }));
        frames(2);
        saveFrame(*window, u("chat-read-aloud-playing") + look);
        player->completePlayback();
        // Without this the second pass would find the first pass's entry, and its wait for the
        // player would end before the new audio had arrived.
        player->played.clear();
        // The overlay over the chat, and the area while transcribing.
        server.enqueue(answers::openAiTranscript(u("hello")).delayHead(300));
        HoldToTalkArea* area = shown.composer()->holdToTalk();
        QTest::mousePress(area, Qt::LeftButton, {}, QPoint(100, 20));
        ASSERT_TRUE(startedRecording());
        recordASecond();
        recorder->level(-12);
        frames(2);
        saveFrame(*window, u("chat-voice-overlay") + look);
        // Released over the review target, so nothing is sent between the looks.
        QMouseEvent toReview(QEvent::MouseMove, QPointF(180, 20),
                             area->mapToGlobal(QPointF(180, 20)), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
        QApplication::sendEvent(area, &toReview);
        QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(180, 20));
        // The queued transcript holds back its head, which leaves time to save a frame of the
        // transcribing state. This check catches an answer that came too early for that.
        ASSERT_TRUE(fields().transcribing);
        frames(1);
        saveFrame(*window, u("chat-voice-transcribing") + look);
        EXPECT_EQ(area->labelKey(), "i18n.transcribing");
        ASSERT_TRUE(frameUntil([&] { return !fields().transcribing; }));
        // The review release has put "hello" into the draft and brought the text field back, so
        // both are undone here.
        type(QString());
        QTest::mouseClick(modeButton(shown), Qt::LeftButton);
        ASSERT_TRUE(frameUntil([&] { return area->isVisible(); }));
    }
}

} // namespace
