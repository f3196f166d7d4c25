// Hold-to-talk on the chat controller: the press and its release action, the recording on the
// scripted recorder, the transcript from the loopback service placed in the composer and sent or
// kept for review, the failures' notices and the system recogniser's calls.
#include "chat/VoiceInput.h"

#include "chat/ChatHome.h"
#include "chat/ChatHomeState.h"
#include "core/PageRequests.h"
#include "core/Platform.h"
#include "i18n/I18n.h"
#include "support/ChatVoiceFixture.h"
#include "support/CodecBytes.h"
#include "support/PlatformGuard.h"
#include "support/Utf8.h"
#include "voice/SystemVoice.h"

#include <method_codec.hpp>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;
namespace answers = testsupport::speechAnswers;

// Each test starts with one speech service and one chat service stored and the page loaded. From
// there the tests press, move and release by hand and move the clock themselves, so no real time
// passes for a recording.
class VoiceInputTest : public ChatVoiceFixture {
public:
    void SetUp() override {
        addSpeech(u("v1"), VoiceProtocol::openAi);
        (void)addService();
        loadFirst();
    }
    // The user's text of every chat request, in order.
    QStringList sentTexts() const {
        // Only the last message of each request is read, so earlier turns that a request repeats
        // do not show up. The content has to be a plain string, because get throws on any other
        // kind of value.
        QStringList texts;
        for (const Json& body : chatBodies()) {
            texts.append(
                QString::fromStdString(body["messages"].back()["content"].get<std::string>()));
        }
        return texts;
    }
    // Press, a second of speech, then the release after moving to x.
    void dictate(double releaseX = 100) {
        // The ASSERTs here leave only this helper, not the test that called it, so after a failure
        // the caller runs on and its own checks may fail as well. The default release is at the
        // press position, which sends; 100 + 80 reviews.
        press();
        ASSERT_TRUE(startedRecording());
        recordASecond();
        release(releaseX);
        ASSERT_TRUE(transcribed());
    }
};

TEST_F(VoiceInputTest, TheDistanceFromThePressChoosesWhatTheReleaseDoes) {
    struct Case {
        double dx;
        VoiceReleaseAction action;
    };
    // The limits count as reached at exactly 60 to either side, and 59 still sends. The last case
    // brings the action back from review to send, which the check with the other pointer below
    // starts from.
    const std::vector<Case> cases = {{-60, VoiceReleaseAction::cancel},
                                     {-59, VoiceReleaseAction::send},
                                     {59, VoiceReleaseAction::send},
                                     {60, VoiceReleaseAction::review},
                                     {0, VoiceReleaseAction::send}};
    // The press is at x 100 with pointer 7, so the cases are offsets from 100: -60 becomes a move
    // to x 40.
    press(100, 7);
    EXPECT_EQ(host.overlayShows, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        move(100 + c.dx, 7);
        EXPECT_EQ(fields().releaseAction, c.action);
        ASSERT_NE(host.overlay, nullptr);
        EXPECT_EQ(host.overlay->action(), c.action);
    }
    // Had pointer 3 counted, x 0 would be 100 to the left of the press and the action would be
    // cancel.
    move(0, 3);
    EXPECT_EQ(fields().releaseAction, VoiceReleaseAction::send) << "another pointer is ignored";
    release(100, 3);
    EXPECT_TRUE(fields().voicePressActive) << "only the pressing pointer releases";
    // A cancel from the pressing pointer ends the press and takes the overlay down without any
    // release.
    input().voiceCancel({7, 0});
    EXPECT_FALSE(fields().voicePressActive);
    EXPECT_EQ(host.overlay, nullptr);
}

TEST_F(VoiceInputTest, ASentDictationJoinsTheComposersTrimmedTextAndIsSentOnce) {
    // The spaces around the word show the trimming: the composer's text and the transcript are
    // joined by one line break, giving "word\nhello".
    type(u("  word  "));
    // The order of the two replies matters: the transcription is the first request to reach the
    // server and the chat request the second.
    server.enqueue(answers::openAiTranscript(u("hello")));
    server.enqueue(replyOf(ApiProtocol::openAi, {"Fine"}));
    dictate();
    // The transcript's arrival only starts the chat request, so the test also waits until the
    // reply has finished before it reads the requests.
    ASSERT_TRUE(spinUntil([&] { return !fields().sending && !fields().replying; }));
    EXPECT_EQ(sentTexts(), QStringList{u("word\nhello")});
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_TRUE(voiceClients.front()->isClosed());
    EXPECT_TRUE(notices().isEmpty());
}

TEST_F(VoiceInputTest, AReviewedDictationStaysInTheComposerAndTakesTheFocusAfterAFrame) {
    input().toggleVoiceMode();
    EXPECT_TRUE(fields().voiceMode);
    EXPECT_EQ(host.focusMoves.back(), ChatFocusTarget::none);
    server.enqueue(answers::openAiTranscript(u("hello")));
    // The release is 80 to the right, past the 60 that chooses review.
    dictate(100 + 80);
    EXPECT_EQ(fields().composerText, u("hello")) << "an empty composer takes the transcript";
    EXPECT_FALSE(fields().voiceMode);
    EXPECT_NE(host.focusMoves.back(), ChatFocusTarget::composer) << "not before the next frame";
    // Advancing by 0 runs what is due for the next frame without letting any time pass.
    clock.advance(0);
    EXPECT_EQ(host.focusMoves.back(), ChatFocusTarget::composer);
    EXPECT_TRUE(chatBodies().empty());
}

TEST_F(VoiceInputTest, ShortOrCancelledRecordingsAreDroppedWithoutANotice) {
    // A release at 599 ms.
    press();
    ASSERT_TRUE(startedRecording());
    // The release stays on the send position, so the drop comes from the length alone and not from
    // the chosen action.
    clock.advance(599);
    release();
    ASSERT_TRUE(spinUntil([&] { return !fields().isRecording; }));
    EXPECT_EQ(recorder->cancels, 1);
    EXPECT_EQ(host.overlay, nullptr);
    // Moved onto the cancel target.
    press();
    ASSERT_TRUE(startedRecording());
    recordASecond();
    // The release at x 30 is -70 from the press, which is cancel even though a full second was
    // recorded. The cancel count runs on from the first half, hence 2 below.
    release(100 - 70);
    ASSERT_TRUE(spinUntil([&] { return !fields().isRecording; }));
    EXPECT_EQ(recorder->cancels, 2);
    EXPECT_EQ(recorder->stops, 0);
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing transcribed";
    EXPECT_TRUE(notices().isEmpty());
}

TEST_F(VoiceInputTest, AReleaseWhileTheRecorderStartsCancelsTheRecorderThatComesUp) {
    // The recorder's start stays pending until releaseStart, so the release falls between the
    // request to start and its completion.
    recorder->holdStart = true;
    press();
    ASSERT_TRUE(spinUntil([&] { return recorder->starts == 1; }));
    release();
    EXPECT_FALSE(fields().voicePressActive) << "the press ends at once";
    recorder->releaseStart();
    ASSERT_TRUE(spinUntil([&] { return !fields().recordingStarting; }));
    EXPECT_FALSE(fields().isRecording);
    // More than one cancel is accepted; what counts is that the late recorder does not stay
    // running.
    EXPECT_GE(recorder->cancels, 1);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(VoiceInputTest, TheTickUpdatesTheOverlayAloneAndEndsTheRecordingAtTheLimit) {
    server.enqueue(answers::openAiTranscript(u("long")));
    press();
    ASSERT_TRUE(startedRecording());
    int changes = 0;
    // The counter is connected only once the recording runs, so the changes made by the press
    // itself are not counted.
    QObject::connect(state.get(), &ChatHomeState::changed, [&] { ++changes; });
    recorder->feed(answers::tonePcm(1600));
    recorder->level(-20);
    // The level after the valid report of -20 is the reference: neither the NaN nor the infinity
    // may move it.
    const double level = host.overlay->level();
    recorder->level(std::nan(""));
    recorder->level(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(host.overlay->level(), level) << "reports that are not finite are skipped";
    clock.advance(1000);
    EXPECT_EQ(host.overlay->elapsedMs(), 1000);
    EXPECT_EQ(changes, 0) << "a tick or a level changes only the overlay";
    // This arms review, which is what runs when the time is up, since no release happens before
    // then.
    move(100 + 80);
    // A second has already gone by, so a further limitMs surely passes the limit.
    clock.advance(VoiceInput::limitMs);
    ASSERT_TRUE(transcribed());
    EXPECT_EQ(fields().composerText, u("long")) << "the armed action (review) ran";
    release(100 + 80);
    EXPECT_EQ(recorder->stops, 1) << "the later release does nothing";
}

TEST_F(VoiceInputTest, FailuresShowOneNoticeAndLeaveTheComposerAsItWas) {
    struct Case {
        const char* name;
        std::function<void(VoiceInputTest&)> arrange;
        // Empty where only the number of notices is checked and not the wording.
        QString noticeKey;
    };
    // The first two cases fail before a recording exists; the other three record for a second and
    // fail after the release.
    const std::vector<Case> cases = {
        {"refused permission", [](VoiceInputTest& t) { t.recorder->permission = false; },
         u("i18n.allow_microphone_access_and_try")},
        {"no input device", [](VoiceInputTest& t) { t.recorder->failStart = true; },
         u("i18n.could_not_record_check_microphone")},
        {"nothing heard",
         [](VoiceInputTest& t) { t.server.enqueue(answers::openAiTranscript(QString())); },
         u("i18n.no_usable_speech_was_detected")},
        {"a stream that never ends", [](VoiceInputTest& t) { t.recorder->endOnStop = false; },
         u("i18n.recording_did_not_finish_try")},
        {"a failing service",
         [](VoiceInputTest& t) { t.server.enqueue(Reply::json(500, R"({"error":"x"})")); },
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(u("kept"));
        // All cases share one host and one recorder, so the notices are cleared and the recorder's
        // switches set back before arrange breaks one thing.
        host.snackBars.clear();
        recorder->permission = true;
        recorder->failStart = false;
        recorder->endOnStop = true;
        c.arrange(*this);
        press();
        ASSERT_TRUE(spinUntil([&] { return !fields().recordingStarting; }));
        if (fields().isRecording) {
            recordASecond();
            release();
            // The wait for the end of the stream begins with the stop. The clock may therefore
            // move only after the stop was seen, or the wait would start after the advance and
            // never run out.
            if (!recorder->endOnStop) {
                ASSERT_TRUE(spinUntil([&] { return recorder->stops > 0; }));
                clock.advance(PcmVoiceRecording::finishWaitMs);
            }
            ASSERT_TRUE(transcribed());
        }
        ASSERT_EQ(notices().size(), 1);
        if (!c.noticeKey.isEmpty()) {
            EXPECT_EQ(notices().front(), T(c.noticeKey));
        }
        EXPECT_EQ(fields().composerText, u("kept"));
        EXPECT_FALSE(fields().voicePressActive);
        EXPECT_FALSE(fields().isRecording);
        EXPECT_FALSE(fields().transcribing);
        // Without this reset the wait for a stop in a later case would be met by the stop of an
        // earlier one.
        recorder->stops = 0;
    }
    EXPECT_TRUE(chatBodies().empty()) << "nothing sent";
}

TEST_F(VoiceInputTest, AChatChangeDuringTheTranscriptionKeepsTheTextUnsent) {
    // The delayed answer leaves time for the new topic to open while the transcription is still
    // under way.
    server.enqueue(answers::openAiTranscript(u("hello")).delayHead(200));
    press();
    ASSERT_TRUE(startedRecording());
    recordASecond();
    release();
    // The release is a plain send, so the unsent text at the end is due to the chat change and not
    // to a review.
    ASSERT_TRUE(fields().transcribing);
    await(state->newTopic());
    ASSERT_TRUE(transcribed());
    EXPECT_EQ(fields().composerText, u("hello"));
    EXPECT_TRUE(chatBodies().empty());
}

TEST_F(VoiceInputTest, WithNoExactServiceChoiceAPressOpensTheVoicePagesAndRecordsNothing) {
    await(store().deleteSetting(QString(settingsKeys::voiceAsrId)));
    // The opened page gets no answer until releaseHeld, which makes the state in between visible:
    // the press is over but the start is still pending.
    host.holdAnswers = true;
    press();
    ASSERT_TRUE(spinUntil([&] { return host.openedCount<VoiceSettingsRequest>() == 1; }));
    EXPECT_FALSE(fields().voicePressActive);
    EXPECT_TRUE(fields().recordingStarting) << "waits for the page";
    ASSERT_TRUE(host.releaseHeld());
    ASSERT_TRUE(spinUntil([&] { return !fields().recordingStarting; }));
    EXPECT_EQ(recorder->starts, 0);
}

TEST_F(VoiceInputTest, TheWindowGoingInactiveDiscardsTheRecordingAndSendsNothing) {
    ChatHome home(deps(), lifecycleParts(), [] {});
    home.start();
    // The fixture's helpers work on state, so it is pointed at this home's state, the one that
    // follows the lifecycle.
    state = home.state().shared_from_this();
    ASSERT_TRUE(spinUntil([&] { return !fields().initialLoading; }));
    press();
    ASSERT_TRUE(startedRecording());
    recordASecond();
    // Review is armed first, so that the return to send below shows a reset and not merely the
    // starting value.
    move(100 + 80);
    appLifecycle.set(AppLifecycleState::inactive);
    ASSERT_TRUE(spinUntil([&] { return !fields().isRecording; }));
    EXPECT_FALSE(fields().voicePressActive);
    EXPECT_EQ(fields().releaseAction, VoiceReleaseAction::send);
    EXPECT_EQ(host.overlay, nullptr);
    EXPECT_EQ(recorder->cancels, 1);
    // The finger lifts after the recording is gone; this must not stop or transcribe anything.
    release(100 + 80);
    EXPECT_EQ(recorder->stops, 0);
    EXPECT_TRUE(server.requests().isEmpty());
    // The fixture lets go of the borrowed state before home is destroyed at the end of the scope.
    state.reset();
}

TEST(VoiceSpeechLocale, FollowsTheApplicationLanguage) {
    struct Case {
        AppLanguage language;
        const char* locale;
    };
    const EnglishTexts texts;
    for (const Case& c : {Case{AppLanguage::en, "en-US"}, Case{AppLanguage::zhTW, "zh-TW"},
                          Case{AppLanguage::zh, "zh-CN"}}) {
        await(I18n::load(c.language));
        EXPECT_EQ(speechLocale(), QString::fromLatin1(c.locale));
    }
}

TEST_F(VoiceInputTest, TheSystemRecogniserStopsSpeakingThenPreparesThenTranscribes) {
    const PlatformGuard ios(PlatformKind::iOS);
    setSetting(QString(settingsKeys::voiceAsrId), u("apple-system"));
    setSetting(QString(settingsKeys::voiceTtsId), u("apple-system"));
    std::vector<std::string> methods;
    // Holds the unanswered reply of "speak", so speech counts as running until "stop" arrives.
    BinaryMessenger::Reply speaking;
    const QByteArray done = asMessage(embed::codec::encodeSuccess(Json()));
    systemChannel.hostHandlers[SystemVoice::channelName] = [&](const QByteArray& message,
                                                               BinaryMessenger::Reply reply) {
        const auto call = embed::codec::decodeCall(asCodecBytes(message));
        const std::string method = call ? call->method : std::string("?");
        methods.push_back(method);
        if (method == "speak") {
            speaking = std::move(reply); // speaks until stopped
            return;
        }
        if (method == "stop" && speaking) {
            // The exchange empties speaking before the reply is called, so a second "stop" cannot
            // answer it twice. The "stop" call then gets its own answer below.
            std::exchange(speaking, nullptr)(done);
        }
        reply(method == "transcribe" ? asMessage(embed::codec::encodeSuccess(Json("hello")))
                                     : done);
    };
    state->update(ChatChange::speech, [](ChatHomeFields& f) { f.speechAvailable = true; });
    reader().playSpeech(u("Read this"), 1);
    ASSERT_TRUE(spinUntil([&] { return reader().systemSpeaking(); }));
    press();
    ASSERT_TRUE(startedRecording());
    recordASecond();
    release(100 + 80);
    ASSERT_TRUE(transcribed());
    // The whole list is compared, so an additional call fails the test just as a wrong order does:
    // speech has to be silent before the recogniser is prepared.
    EXPECT_EQ(methods,
              (std::vector<std::string>{"speak", "stop", "prepareRecognition", "transcribe"}));
    EXPECT_EQ(fields().composerText, u("hello"));
}

} // namespace
