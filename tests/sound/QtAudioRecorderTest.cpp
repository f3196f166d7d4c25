/*
 * Feeds a known PCM sentence to the test microphone and compares it with what QtAudioRecorder
 * delivers as chunks, levels and a finished WAV. A test starts the recorder through record(),
 * attaches a listener or a PcmVoiceRecording to the returned stream and only then opens the feed,
 * so that a consumer is there for the first sound. The recording then ends by stop, by cancel or
 * by unplugging the microphone, and each way leaves the stream in a different state.
 */
#include "platform/audio/QtAudioRecorder.h"
#include "platform/audio/AmplitudeMeter.h"
#include "support/Async.h"
#include "support/SoundServer.h"
#include "support/SpinUntil.h"
#include "support/VoiceFailure.h"
#include "voice/PcmVoiceRecording.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::MicrophoneFeed;
using testsupport::voiceFailure;
using testsupport::voiceText;

namespace qtAudioRecorderTest {

QByteArray speechFile(const char* name) {
    QFile file(QStringLiteral(TAVRINE_SPEECH_DIR "/") + QString::fromUtf8(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Failures are reported without ending the test, and the output is returned all the same. Trimming
// removes the final newline so that the result compares with a bare number.
QString soxi(const QString& option, const QString& path) {
    QProcess process;
    process.start(QStringLiteral("soxi"), {option, path});
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// What one real recording delivered.
struct Capture {
    QByteArray joined;
    int chunks = 0;
    std::vector<double> levels;
};

} // namespace qtAudioRecorderTest

using namespace qtAudioRecorderTest;

class QtAudioRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveSoundServer()) {
            GTEST_SKIP() << testsupport::noSoundServer;
        }
        sentence = speechFile("sentence.pcm");
        ASSERT_GT(sentence.size(), 32000);
        // A sample takes two bytes, so an odd size would mean a file cut in the middle of one.
        ASSERT_EQ(sentence.size() % 2, 0);
    }

    // Starts the recorder, feeds the sentence at real-time pace and waits until all of it came.
    std::shared_ptr<PcmStream> record(QtAudioRecorder& recorder, Capture& capture) {
        // Connected before the start so that no level is missed. The stream is returned without a
        // listener; the caller attaches one and then feeds the sentence.
        connect(recorder, capture);
        auto starting = recorder.start({});
        std::shared_ptr<PcmStream> stream = await(std::move(starting));
        // The byte-for-byte comparisons rest on this: with any other device format the sound would
        // be converted on its way.
        EXPECT_EQ(recorder.deviceFormat(), PcmConverter::outputFormat())
            << "the test microphone takes the dictation format as it is";
        return stream;
    }

    static void connect(QtAudioRecorder& recorder, Capture& capture) {
        QObject::connect(&recorder, &AudioRecorder::amplitude,
                         [&capture](double level) { capture.levels.push_back(level); });
    }

    QByteArray sentence;
};

TEST_F(QtAudioRecorderTest, RecordsTheFedSpeechByteForByteWithItsLevels) {
    QtAudioRecorder recorder;
    Capture capture;
    const std::shared_ptr<PcmStream> stream = record(recorder, capture);
    bool ended = false;
    // The three callbacks are for a chunk, an error and the end, in that order.
    stream->listen({[&capture](const QByteArray& chunk) {
                        capture.joined += chunk;
                        ++capture.chunks;
                    },
                    [] { ADD_FAILURE() << "stream error"; }, [&ended] { ended = true; }});
    {
        MicrophoneFeed feed(sentence, true);
        // Waits for the received bytes and not for the feed to finish, since the last chunk
        // arrives after it was fed.
        ASSERT_TRUE(spinUntil([&] { return capture.joined.size() >= sentence.size(); }))
            << capture.joined.size() << " of " << sentence.size();
        ASSERT_FALSE(feed.failed());
    }
    await(recorder.stop());
    // The end has to be delivered by the time stop() finishes, so there is no wait here.
    EXPECT_TRUE(ended);
    EXPECT_EQ(capture.joined.size(), sentence.size());
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both recordings.
    EXPECT_TRUE(capture.joined == sentence) << "the captured PCM differs from what was fed";
    // More than 32,000 bytes at 32,000 bytes a second last over a second, which makes about ten
    // chunks; the limit of five leaves room for uneven delivery.
    EXPECT_GT(capture.chunks, 5) << "chunks come about every 100 ms, not all at once";

    AmplitudeMeter expected;
    const std::vector<double> peaks = expected.add(sentence);
    // The division rounds down: samples left over after the last full window give no peak.
    ASSERT_EQ(peaks.size(), std::size_t(sentence.size() / 2 / AmplitudeMeter::windowSamples));
    // Exact equality of doubles holds only if the recorder's windows are counted from the first
    // sample, whatever the sizes of the chunks.
    EXPECT_EQ(capture.levels, peaks);
    recorder.release();
}

TEST_F(QtAudioRecorderTest, TheFinishedRecordingIsAWavThatSoxReadsAtTheFedDuration) {
    QtAudioRecorder recorder;
    Capture capture;
    const std::shared_ptr<PcmStream> stream = record(recorder, capture);
    PcmVoiceRecording recording(stream);
    {
        MicrophoneFeed feed(sentence, true);
        ASSERT_TRUE(spinUntil([&] { return recording.bufferedBytes() >= sentence.size(); }));
    }
    await(recorder.stop());
    const QByteArray wav = await(recording.finish());
    // 44 bytes is the size of a plain PCM WAV header, so the sound has to start right behind it
    // with nothing added at the end.
    ASSERT_EQ(wav.size(), sentence.size() + 44);
    EXPECT_EQ(wav.sliced(44), sentence);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recording.wav"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(wav);
    file.close();
    EXPECT_EQ(soxi(QStringLiteral("-r"), path), "16000");
    EXPECT_EQ(soxi(QStringLiteral("-c"), path), "1");
    EXPECT_EQ(soxi(QStringLiteral("-b"), path), "16");
    EXPECT_EQ(soxi(QStringLiteral("-s"), path).toLongLong(), sentence.size() / 2);
    // soxi prints the duration in seconds with six decimals.
    EXPECT_NEAR(soxi(QStringLiteral("-D"), path).toDouble(), sentence.size() / 2 / 16000.0, 1e-6);
}

TEST_F(QtAudioRecorderTest, CancelDeliversNothingMoreAndNoEnd) {
    QtAudioRecorder recorder;
    Capture capture;
    const std::shared_ptr<PcmStream> stream = record(recorder, capture);
    qsizetype received = 0;
    bool ended = false;
    stream->listen({[&received](const QByteArray& chunk) { received += chunk.size(); }, [] {},
                    [&ended] { ended = true; }});
    {
        MicrophoneFeed feed(sentence, true);
        // One chunk is enough, so the cancel comes while the sentence is still being fed.
        ASSERT_TRUE(spinUntil([&] { return received > 0; }));
        await(recorder.cancel());
        // Read after cancel() has finished, so chunks delivered while it was under way are
        // allowed.
        const qsizetype atCancel = received;
        // Whatever of the sentence still reaches the server goes nowhere.
        spinUntil([&] { return feed.finished(); });
        EXPECT_EQ(received, atCancel);
    }
    // Unlike stop(), a cancel never calls the end callback; the stream shows it through
    // isCancelled() instead.
    EXPECT_FALSE(ended);
    EXPECT_TRUE(stream->isCancelled());
}

TEST_F(QtAudioRecorderTest, AnUnpluggedMicrophoneFailsTheRecordingAndLeavesNothingRunning) {
    // The microphone is plugged back in after the recorder is gone; the recorder goes while its
    // failed source still waits for its deferred delete.
    testsupport::MicrophoneSocket socket;
    QtAudioRecorder recorder;
    Capture capture;
    const std::shared_ptr<PcmStream> stream = record(recorder, capture);
    PcmVoiceRecording recording(stream);
    {
        // 16,000 bytes are half a second, enough to have sound buffered before the microphone
        // goes.
        MicrophoneFeed feed(sentence.first(16000), true);
        ASSERT_TRUE(spinUntil([&] { return recording.bufferedBytes() > 0; }));
        ASSERT_TRUE(spinUntil([&] { return feed.finished(); }));
        ASSERT_FALSE(feed.failed());
    }
    ASSERT_TRUE(socket.unplug());
    ASSERT_TRUE(spinUntil([&] { return stream->hasEnded(); }))
        << "the recording went on after the microphone was gone";
    // The recording fails as a whole even though it already holds sound, and finish() throws the
    // user's message instead of returning a shortened WAV.
    EXPECT_TRUE(recording.failed());
    EXPECT_EQ(recorder.deviceFormat(), std::nullopt) << "the audio source still runs";
    EXPECT_EQ(voiceFailure([&] { await(recording.finish()); }),
              voiceText("i18n.audio_capture_failed_try_again"));
    // Stopping what already failed delivers nothing more.
    await(recorder.stop());
    recorder.release();
}
