// Read-aloud on the chat controller: the speech of the chosen service written to the temporary
// folder and played on the scripted player, the stop, the failures' notices, the turn's
// automatic read-aloud and the end of the screen, with no speech file left behind.
#include "chat/ReadAloud.h"

#include "chat/ChatHome.h"
#include "chat/ChatHomeState.h"
#include "chat/ChatLifecycle.h"
#include "i18n/I18n.h"
#include "support/ChatVoiceFixture.h"
#include "support/Utf8.h"
#include "voice/VoiceWav.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;
namespace answers = testsupport::speechAnswers;

// Adds the steps shared by the speech tests to the voice fixture. The usual order is addSpeech(),
// offer(), a reply queued on the server, then playSpeech(): the service must be loaded before it
// can be used, and the reply must be ready when the request comes.
class ReadAloudTest : public ChatVoiceFixture {
public:
    // Loads the screen and checks that the button is offered. The ASSERT leaves only this helper,
    // so a failure is recorded while the test goes on.
    void offer() {
        loadFirst();
        ASSERT_TRUE(fields().speechAvailable);
    }
    QByteArray wavAudio() const { return pcm16VoiceWav(answers::tonePcm(800)); }
    // The file the player was given, read now.
    QByteArray playedBytes() const {
        QFile file(player->played.back());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    // Returns at once if the state is idle already, so it proves an ending only after the speech
    // has left idle.
    bool settledIdle() {
        return spinUntil([this] { return fields().speechState == SpeechPlaybackState::idle; });
    }
};

TEST_F(ReadAloudTest, EachDialectsAudioIsWrittenWholeThenPlayedUnderItsExtension) {
    struct Case {
        VoiceProtocol protocol;
        const char* extension;
    };
    for (const Case& c : {Case{VoiceProtocol::openAi, "mp3"}, Case{VoiceProtocol::mimo, "wav"}}) {
        SCOPED_TRACE(c.extension);
        const QString id = u("v-") + QString::fromLatin1(c.extension);
        addSpeech(id, c.protocol);
        offer();
        // Each dialect gets its own kind of audio, so the comparison below also covers the way its
        // answer is unpacked.
        const QByteArray audio =
            c.protocol == VoiceProtocol::mimo ? wavAudio() : answers::mp3Audio();
        server.enqueue(c.protocol == VoiceProtocol::mimo ? answers::mimoSpeech(audio)
                                                         : answers::openAiSpeech(audio));
        // Keeps the player from starting, so the file can be examined while the state is still
        // loading.
        player->holdPlay = true;
        reader().playSpeech(u("**Hello** there"), 42);
        EXPECT_EQ(fields().speechState, SpeechPlaybackState::loading);
        EXPECT_EQ(fields().speakingMessageId, 42);
        ASSERT_TRUE(spinUntil([&] { return !player->played.isEmpty(); }));
        const QString name = QFileInfo(player->played.back()).fileName();
        EXPECT_TRUE(
            QRegularExpression(u("^reply_\\d+\\.") + QString::fromLatin1(c.extension) + u("$"))
                .match(name)
                .hasMatch())
            << name.toStdString();
        EXPECT_EQ(playedBytes(), audio) << "the whole audio is on disk before the player starts";
        // Lets the held player report its start, which takes the state from loading to playing.
        player->startPlayback();
        ASSERT_TRUE(
            spinUntil([&] { return fields().speechState == SpeechPlaybackState::playing; }));
        EXPECT_EQ(fields().speechFile, player->played.back());
        // The playing message's button stops it.
        reader().playSpeech(u("ignored"), 42);
        ASSERT_TRUE(settledIdle());
        EXPECT_FALSE(fields().speakingMessageId);
        EXPECT_EQ(player->stops, 1);
        EXPECT_TRUE(speechFiles().isEmpty());
        // The client lasts no longer than its attempt.
        EXPECT_TRUE(voiceClients.back()->isClosed());
    }
}

TEST_F(ReadAloudTest, ATapWhileLoadingDoesNothing) {
    addSpeech(u("v1"), VoiceProtocol::openAi);
    offer();
    server.enqueue(answers::openAiSpeech(answers::mp3Audio()));
    player->holdPlay = true;
    reader().playSpeech(u("One"), 1);
    reader().playSpeech(u("Two"), 2);
    // The second tap neither takes over the message nor queues up behind the first.
    EXPECT_EQ(fields().speakingMessageId, 1);
    ASSERT_TRUE(spinUntil([&] { return !player->played.isEmpty(); }));
    player->startPlayback();
    ASSERT_TRUE(spinUntil([&] { return fields().speechState == SpeechPlaybackState::playing; }));
    // Counted once playback runs: a single request means that the second text was never sent.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ReadAloudTest, FailuresEndIdleWithTheirNoticeAndLeaveNoFile) {
    struct Case {
        const char* name;
        std::optional<QString> key;
        std::function<void(ReadAloudTest&)> arrange;
        QString text;
        QString noticeKey;
    };
    // The first two cases queue no reply, as they end before any audio is needed. The other two
    // receive their audio and fail at the player, one by an error and one by never starting.
    const std::vector<Case> cases = {
        {"no key", QString(), [](ReadAloudTest&) {}, u("Hi"), u("i18n.voice_service_api_key")},
        {"nothing readable", u("sk"), [](ReadAloudTest&) {}, u("```\n```"),
         u("i18n.no_text_to_read_aloud")},
        {"the player fails", u("sk"),
         [](ReadAloudTest& t) {
             t.server.enqueue(answers::openAiSpeech(answers::mp3Audio()));
             t.player->failPlay = true;
         },
         u("Hi"), u("i18n.could_not_read_aloud_try")},
        {"the player never starts", u("sk"),
         [](ReadAloudTest& t) {
             t.server.enqueue(answers::openAiSpeech(answers::mp3Audio()));
             t.player->holdPlay = true;
         },
         u("Hi"), u("i18n.could_not_read_aloud_try")},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round adds a service under a new id, v1 to v4.
        addSpeech(u("v%1").arg(++round), VoiceProtocol::openAi, c.key);
        loadFirst();
        // A service without a key is not offered; the tap comes from a button shown before.
        state->update(ChatChange::speech, [](ChatHomeFields& f) { f.speechAvailable = true; });
        // Notices of earlier rounds would otherwise satisfy the wait below and spoil the
        // comparison.
        host.snackBars.clear();
        c.arrange(*this);
        reader().playSpeech(c.text, 5);
        // Holds only for the player that never starts; the others fail without further help.
        if (player->holdPlay) {
            ASSERT_TRUE(spinUntil([&] { return !player->played.isEmpty(); }));
            // The manual clock reaches the start limit at once, with no real waiting.
            clock.advance(ReadAloud::playerStartLimitMs);
            // As the real player does once stopped.
            player->startPlayback(false);
            player->holdPlay = false;
        }
        // The notice is awaited before the idle state, because idle alone would not tell a failure
        // from a normal end.
        ASSERT_TRUE(spinUntil([&] { return !host.snackBars.empty(); }));
        ASSERT_TRUE(settledIdle());
        EXPECT_EQ(notices(), QStringList{T(c.noticeKey)});
        EXPECT_FALSE(fields().speechFile);
        EXPECT_FALSE(fields().speakingMessageId);
        EXPECT_TRUE(speechFiles().isEmpty());
    }
}

TEST_F(ReadAloudTest, AFolderThatCannotBeMadeFailsWithTheGeneralNotice) {
    // A regular file takes the place of the base folder, and no folder can be made beneath a file.
    QFile blocker(temporaryBase.filePath(u("base")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    voiceParts.temporaryBase = blocker.fileName();
    addSpeech(u("v1"), VoiceProtocol::openAi);
    offer();
    server.enqueue(answers::openAiSpeech(answers::mp3Audio()));
    reader().playSpeech(u("Hi"), 5);
    ASSERT_TRUE(spinUntil([&] { return !host.snackBars.empty(); }));
    EXPECT_EQ(notices(), QStringList{T(u("i18n.could_not_read_aloud_try"))});
    // The speech fails between the answer and the player, so no path is handed over.
    EXPECT_TRUE(player->played.isEmpty());
}

TEST_F(ReadAloudTest, AStopDuringTheSynthesisDeletesTheLateFileAndNeverPlays) {
    addSpeech(u("v1"), VoiceProtocol::openAi);
    offer();
    // The delayed answer leaves time to stop while the request is still open.
    server.enqueue(answers::openAiSpeech(answers::mp3Audio()).delayHead(100));
    reader().playSpeech(u("Hi"), 5);
    ASSERT_TRUE(spinUntil([&] { return !voiceClients.empty() && !server.requests().isEmpty(); }));
    // The synthesis is under way when the attempt stops counting, as at the screen's end.
    reader().invalidate();
    // The test sets the idle state itself here instead of waiting for the attempt to do so.
    state->update(ChatChange::speech,
                  [](ChatHomeFields& f) { f.speechState = SpeechPlaybackState::idle; });
    // The closed client marks the end of the abandoned attempt; checked earlier, the absence of a
    // file or a playback would prove nothing.
    ASSERT_TRUE(spinUntil([&] { return voiceClients.back()->isClosed(); }));
    EXPECT_TRUE(player->played.isEmpty());
    EXPECT_TRUE(speechFiles().isEmpty());
    // A stopped attempt is no failure, so it ends without a notice.
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(ReadAloudTest, TheRegionalRuleClosingTheClientEndsTheAttemptWithItsNotice) {
    addSpeech(u("v1"), VoiceProtocol::openAi);
    offer();
    // Long enough for the request to be still unanswered when the client is closed.
    server.enqueue(answers::openAiSpeech(answers::mp3Audio()).delayHead(2000));
    reader().playSpeech(u("Hi"), 5);
    ASSERT_TRUE(spinUntil([&] { return !server.requests().isEmpty(); }));
    // The service is known while the attempt runs and is cleared once it has ended, as checked
    // below.
    ASSERT_TRUE(reader().speechService());
    reader().closeSpeechClient();
    ASSERT_TRUE(spinUntil([&] { return !host.snackBars.empty(); }));
    ASSERT_TRUE(settledIdle());
    // Unlike an invalidated attempt, this one still counts, so the broken request is reported as a
    // failure.
    EXPECT_EQ(notices(), QStringList{T(u("i18n.could_not_read_aloud_try"))});
    EXPECT_FALSE(reader().speechService());
    EXPECT_TRUE(player->played.isEmpty());
    EXPECT_TRUE(speechFiles().isEmpty());
}

TEST_F(ReadAloudTest, WithOneServiceAndNoStoredChoiceTheOfferedButtonSpeaks) {
    addSpeech(u("v1"), VoiceProtocol::openAi, u("sk"), false, false);
    offer();
    server.enqueue(answers::openAiSpeech(answers::mp3Audio()));
    reader().playSpeech(u("Hi"), 5);
    ASSERT_TRUE(spinUntil([&] { return fields().speechState == SpeechPlaybackState::playing; }));
    EXPECT_EQ(player->played.size(), 1);
}

TEST_F(ReadAloudTest, TheTurnsAutomaticReadAloudSpeaksACompletedReply) {
    standInReadAloud = false;
    addSpeech(u("v1"), VoiceProtocol::openAi);
    (void)addService();
    await(preferences->load());
    await(preferences->setAutoReadReplies(true));
    offer();
    server.enqueue(replyOf(ApiProtocol::openAi, {"Spoken ", "reply"}));
    // The title request of the first exchange and the speech may come in either order.
    server.route("/v1/audio/speech", answers::openAiSpeech(answers::mp3Audio()));
    // The queued reply serves the turn itself. The title request fails with this 500, which must
    // not keep the reply from being spoken.
    server.route("/v1/chat/completions", Reply::json(500, R"({"error":"busy"})"));
    type(u("hi"));
    await(state->send());
    ASSERT_TRUE(spinUntil([&] { return fields().speechState == SpeechPlaybackState::playing; }));
    EXPECT_EQ(player->played.size(), 1);
    // The last message is the reply, so its button is the one shown as speaking.
    EXPECT_EQ(fields().speakingMessageId, fields().messages.back().id);
}

TEST_F(ReadAloudTest, TheCompletionAndTheScreensEndDeleteTheFileAndEndEveryListener) {
    addSpeech(u("v1"), VoiceProtocol::openAi);
    await(preferences->load());
    // The whole screen is built here, because its destruction is part of what is tested.
    auto home = std::make_unique<ChatHome>(deps(), lifecycleParts(), [] {});
    home->start();
    // Shares ownership of the state, so its fields can still be read after the screen is gone.
    state = home->state().shared_from_this();
    ASSERT_TRUE(spinUntil([&] { return fields().speechAvailable; }));
    // The first round ends by completion; the second is left playing for the screen's end to cut
    // off.
    for (int round = 0; round < 2; ++round) {
        server.enqueue(answers::openAiSpeech(answers::mp3Audio()));
        reader().playSpeech(u("Hi"), 5);
        ASSERT_TRUE(
            spinUntil([&] { return fields().speechState == SpeechPlaybackState::playing; }));
        ASSERT_EQ(speechFiles().size(), 1);
        if (round == 0) {
            player->completePlayback();
            EXPECT_EQ(fields().speechState, SpeechPlaybackState::idle);
            EXPECT_TRUE(speechFiles().isEmpty());
        }
    }
    // Both fakes are used again after the screen is gone, to send events that nothing should
    // answer.
    FakeAudioPlayer* const kept = player;
    FakeAudioRecorder* const keptRecorder = recorder;
    home.reset();
    EXPECT_TRUE(speechFiles().isEmpty()) << "the playing file goes with the screen";
    EXPECT_EQ(kept->releases, 1);
    EXPECT_EQ(keptRecorder->releases, 1);
    // In the first round this same call turned the state to idle, so a listener left behind would
    // show in the check below.
    kept->completePlayback();
    keptRecorder->level(-10);
    clock.advance(1000);
    EXPECT_EQ(fields().speechState, SpeechPlaybackState::playing) << "nothing listens any more";
}

} // namespace
