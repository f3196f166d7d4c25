// The chat's dictation and read-aloud on the real recorder and player of the private sound
// server: the sentence fed to the test microphone reaches the loopback transcription service
// and is sent, and a reply's speech plays through the speaker to its end and is deleted.
#include "chat/ChatHome.h"
#include "platform/audio/QtAudioPlayer.h"
#include "platform/audio/QtAudioRecorder.h"
#include "support/ChatVoiceFixture.h"
#include "support/SoundServer.h"
#include "support/Utf8.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace chatVoiceSoundTest {

using testsupport::u;

namespace answers = testsupport::speechAnswers;

// A function that returns a value can't use ASSERT, so a file that won't open is reported and
// yields an empty array.
QByteArray speechFile(const char* name) {
    QFile file(QStringLiteral(TAVRINE_SPEECH_DIR "/") + QString::fromUtf8(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

class ChatVoiceSoundTest : public ChatVoiceFixture {
public:
    void SetUp() override {
        // A skip here leaves out the test body but still runs TearDown, where resetting the empty
        // home does nothing.
        if (!testsupport::haveSoundServer()) {
            GTEST_SKIP() << testsupport::noSoundServer;
        }
        // Both factories have to be in place before openScreen makes the home.
        voiceParts.recorders = [] { return std::make_unique<QtAudioRecorder>(); };
        voiceParts.players = [] { return std::make_unique<QtAudioPlayer>(); };
    }
    // The home goes first, while everything the fixture lent it still exists.
    void TearDown() override { home.reset(); }
    // Called by each test rather than by SetUp, so a test can store its services before the screen
    // loads.
    void openScreen() {
        await(preferences->load());
        home = std::make_unique<ChatHome>(deps(), lifecycleParts(), [] {});
        home->start();
        state = home->state().shared_from_this();
        ASSERT_TRUE(spinUntil([&] { return !fields().initialLoading; }));
    }

    std::unique_ptr<ChatHome> home;
};

} // namespace chatVoiceSoundTest

using namespace chatVoiceSoundTest;

TEST_F(ChatVoiceSoundTest, HoldToTalkSendsWhatTheMicrophoneHeard) {
    const QByteArray sentence = speechFile("sentence.pcm");
    // Over a second of 16 kHz, 16-bit mono. It also rules out an empty sentence, which any upload
    // would seem to contain.
    ASSERT_GT(sentence.size(), 32000);
    addSpeech(u("v1"), VoiceProtocol::openAi);
    (void)addService();
    openScreen();
    // Answers are queued in the order the requests are expected: the transcription first, then the
    // chat turn that carries its text.
    server.enqueue(answers::openAiTranscript(u("Please read the next message aloud.")));
    server.enqueue(replyOf(ApiProtocol::openAi, {"Sure"}));
    press();
    // The feed starts only once recording runs, or the start of the sentence would be lost.
    ASSERT_TRUE(startedRecording());
    {
        testsupport::MicrophoneFeed feed(sentence, true);
        ASSERT_TRUE(spinUntil([&] { return feed.finished(); }));
        ASSERT_FALSE(feed.failed());
    }
    // The last chunk reaches the recorder within its 100 ms period.
    QElapsedTimer settle;
    settle.start();
    spinUntil([&] { return settle.elapsed() > 300; });
    // Real waiting doesn't move the manual clock, so the hold gets its length from this step.
    clock.advance(1000);
    release();
    ASSERT_TRUE(transcribed());
    ASSERT_TRUE(spinUntil([&] { return !fields().sending && !fields().replying; }));
    ASSERT_GE(server.requests().size(), 2);
    const QByteArray upload = server.requests().front().body;
    // Checks for one unbroken run of bytes, since the body has a header and form fields around the
    // sound and may hold silence before and after the sentence.
    EXPECT_TRUE(upload.contains(sentence)) << "the uploaded WAV holds the fed PCM";
    const std::vector<Json> chats = chatBodies();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats.front()["messages"].back()["content"], "Please read the next message aloud.");
    EXPECT_TRUE(notices().isEmpty());
}

TEST_F(ChatVoiceSoundTest, AReplyPlaysToItsEndAndItsFileGoes) {
    struct Case {
        VoiceProtocol protocol;
        const char* file;
        const char* extension;
    };
    openScreen();
    for (const Case& c : {Case{VoiceProtocol::openAi, "half-second.mp3", "mp3"},
                          Case{VoiceProtocol::mimo, "half-second.wav", "wav"}}) {
        SCOPED_TRACE(c.file);
        addSpeech(QString::fromLatin1(c.extension), c.protocol);
        // Set by hand, as the screen was opened before this service was stored.
        state->update(ChatChange::speech, [](ChatHomeFields& f) { f.speechAvailable = true; });
        const QByteArray audio = speechFile(c.file);
        server.enqueue(c.protocol == VoiceProtocol::mimo ? answers::mimoSpeech(audio)
                                                         : answers::openAiSpeech(audio));
        reader().playSpeech(u("Hello"), 9);
        // The file's name has to be read while the reply plays, because the field is empty again
        // once the state is back to idle.
        ASSERT_TRUE(
            spinUntil([&] { return fields().speechState == SpeechPlaybackState::playing; }));
        ASSERT_TRUE(fields().speechFile);
        const QString name = QFileInfo(*fields().speechFile).fileName();
        EXPECT_TRUE(
            QRegularExpression(u("^reply_\\d+\\.") + QString::fromLatin1(c.extension) + u("$"))
                .match(name)
                .hasMatch())
            << name.toStdString();
        ASSERT_TRUE(spinUntil([&] { return fields().speechState == SpeechPlaybackState::idle; }));
        EXPECT_FALSE(fields().speechFile);
        // Looks at the files themselves, since clearing the field alone would leave the speech
        // behind.
        EXPECT_TRUE(speechFiles().isEmpty());
        EXPECT_TRUE(notices().isEmpty()) << notices().join(u("|")).toStdString();
    }
}
