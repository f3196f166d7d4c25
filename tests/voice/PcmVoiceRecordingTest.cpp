/*
 * Feeds chunks through a PcmStream into a PcmVoiceRecording and checks the WAV, or the failure
 * text, that finish() gives. CountingSource plays the producer and counts how often the stream is
 * cancelled, while ManualClock moves the wait limit without sleeping. Once the stream has ended,
 * finish() settles at once; otherwise it waits for the end, for a discard or for the limit. In
 * each of these endings the recording is left empty.
 */
#include "voice/PcmVoiceRecording.h"

#include "support/Async.h"
#include "support/FakeAudioRecorder.h"
#include "support/ManualClock.h"
#include "support/Pending.h"
#include "support/VoiceFailure.h"

#include <gtest/gtest.h>

using testsupport::Pending;
using testsupport::VoiceOutcome;
using testsupport::voiceText;
using testsupport::watchVoice;

namespace pcmVoiceRecordingTest {

// A stream whose producer counts cancellations and can hold one until the test lets it finish.
struct CountingSource {
    int cancels = 0;
    bool holdCancel = false;
    // Null until a cancellation arrives with holdCancel set; setting its value then lets the
    // canceller run to its end.
    std::shared_ptr<Promise<bool>> heldCancel;
    std::shared_ptr<PcmStream> stream;

    CountingSource() {
        // The canceller captures this, so a CountingSource must not be copied or moved while its
        // stream can still be cancelled: the count would go to the old object.
        auto canceller = [this]() -> QCoro::Task<> {
            ++cancels;
            if (holdCancel) {
                heldCancel = std::make_shared<Promise<bool>>();
                // The local copy keeps the promise alive across the suspension, even if heldCancel
                // is replaced or reset meanwhile.
                const std::shared_ptr<Promise<bool>> held = heldCancel;
                co_await held->future();
            }
        };
        stream = std::make_shared<PcmStream>(canceller);
    }
};

// Drops the 44-byte header that stands before the samples; the array must be at least that long
// for sliced().
QByteArray wavData(const QByteArray& wav) {
    return wav.sliced(44);
}

// finish() watched while it waits.
struct Finishing {
    explicit Finishing(PcmVoiceRecording& recording)
        : watching(watchVoice(recording.finish(), outcome)) {}
    // Members are initialised in declaration order, so outcome must stay above watching, whose
    // initialiser passes it to watchVoice().
    std::shared_ptr<VoiceOutcome> outcome = std::make_shared<VoiceOutcome>();
    QCoro::Task<> watching;
    bool done() const { return outcome->done; }
    const QString& failure() const { return outcome->failure; }
};

} // namespace pcmVoiceRecordingTest

using pcmVoiceRecordingTest::CountingSource;
using pcmVoiceRecordingTest::Finishing;
using pcmVoiceRecordingTest::wavData;

class PcmVoiceRecordingTest : public ::testing::Test {
protected:
    ManualClock clock;
    CountingSource source;
    // Declared last because it is built from the source's stream and the clock, and so that it is
    // destroyed before both.
    PcmVoiceRecording recording{source.stream, clock};
};

TEST_F(PcmVoiceRecordingTest, JoinsChunksOfAnySizeUnchangedIntoTheWav) {
    // Each piece has an odd length, but the sum 1 + 3 + 5 + 7 = 16 is even. The refusal of odd PCM
    // therefore has to look at the whole, not at single chunks.
    const QByteArray parts[] = {QByteArray("\x01", 1), QByteArray("\x02\x03\x04", 3),
                                QByteArray("\x05\x06\x07\x08\x09", 5),
                                QByteArray("\x0a\x0b\x0c\x0d\x0e\x0f\x10", 7)};
    QByteArray joined;
    for (const QByteArray& part : parts) {
        source.stream->addChunk(part);
        joined += part;
    }
    source.stream->end();
    const QByteArray wav = await(recording.finish());
    EXPECT_EQ(wavData(wav), joined);
    // The sample rate stands at offset 24, low byte first: 80 3e 00 00 is 0x3e80, which is 16,000.
    EXPECT_EQ(wav.sliced(24, 4), QByteArray("\x80\x3e\x00\x00", 4)) << "16,000 Hz";
    // The stream had ended: nothing was left for its producer to stop.
    EXPECT_EQ(source.cancels, 0);
    EXPECT_TRUE(recording.failed()) << "finish leaves the recording discarded";
    EXPECT_EQ(recording.bufferedBytes(), 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(PcmVoiceRecordingTest, KeepsExactlyTheBoundAndFailsAsAWholeOneBytePastIt) {
    // Two halves meet the bound exactly only because it is even; an odd bound would lose a byte to
    // the division and the equality below would fail.
    const QByteArray half(PcmVoiceRecording::maxPcmBytes / 2, '\x11');
    source.stream->addChunk(half);
    source.stream->addChunk(half);
    EXPECT_EQ(recording.bufferedBytes(), PcmVoiceRecording::maxPcmBytes);
    EXPECT_FALSE(recording.failed());

    CountingSource other;
    PcmVoiceRecording past(other.stream, clock);
    other.stream->addChunk(half);
    other.stream->addChunk(half);
    other.stream->addChunk(QByteArray(1, '\x22'));
    EXPECT_TRUE(past.failed());
    // Passing the bound drops all that was buffered, so a recording is never handed on cut short.
    EXPECT_EQ(past.bufferedBytes(), 0);
    other.stream->addChunk(QByteArray(2, '\x22'));
    EXPECT_EQ(past.bufferedBytes(), 0) << "chunks after the failure are ignored";
    other.stream->end();
    const Finishing finishing(past);
    EXPECT_EQ(finishing.failure(), voiceText("i18n.audio_capture_failed_try_again"));

    source.stream->end();
    // The bound counts PCM only; the WAV is longer by its 44-byte header.
    EXPECT_EQ(await(recording.finish()).size(), PcmVoiceRecording::maxPcmBytes + 44);
}

TEST_F(PcmVoiceRecordingTest, FailsOnAStreamErrorAndOnEmptyOrOddPcm) {
    // Four bytes are neither empty nor odd, so the stream error alone can cause the failure.
    source.stream->addChunk(QByteArray(4, '\x01'));
    source.stream->addError();
    source.stream->end();
    const Finishing failedCapture(recording);
    EXPECT_EQ(failedCapture.failure(), voiceText("i18n.audio_capture_failed_try_again"));

    struct Case {
        QByteArray pcm;
        const char* key;
    };
    const Case cases[] = {{QByteArray(), "i18n.no_audio_captured_check"},
                          {QByteArray("\x01\x02\x03", 3), "i18n.incomplete_audio_data_try_again"}};
    for (const Case& c : cases) {
        CountingSource other;
        PcmVoiceRecording short_(other.stream, clock);
        other.stream->addChunk(c.pcm);
        other.stream->end();
        const Finishing finishing(short_);
        // The stream has already ended, so finish() must settle without any advance of the clock.
        ASSERT_TRUE(finishing.done());
        EXPECT_EQ(finishing.failure(), voiceText(c.key));
        EXPECT_TRUE(short_.failed()) << "discarded on failure too";
    }
}

TEST_F(PcmVoiceRecordingTest, AStreamThatNeverEndsFailsAfterThreeSecondsAndIsDiscarded) {
    source.stream->addChunk(QByteArray(32, '\x01'));
    const Finishing finishing(recording);
    // One millisecond short of the limit finish() must still be waiting; the next single
    // millisecond ends it.
    clock.advance(PcmVoiceRecording::finishWaitMs - 1);
    EXPECT_FALSE(finishing.done());
    clock.advance(1);
    ASSERT_TRUE(finishing.done());
    EXPECT_EQ(finishing.failure(), voiceText("i18n.recording_did_not_finish_try"));
    EXPECT_EQ(source.cancels, 1) << "the subscription was cancelled";
    EXPECT_TRUE(source.stream->isCancelled());
    EXPECT_EQ(recording.bufferedBytes(), 0);
    source.stream->addChunk(QByteArray(2, '\x01'));
    EXPECT_EQ(recording.bufferedBytes(), 0) << "a late chunk is ignored";
}

TEST_F(PcmVoiceRecordingTest, DiscardWhileFinishWaitsFailsItAndLeavesNothingRunning) {
    source.stream->addChunk(QByteArray(32, '\x01'));
    // Must be set before discard(), because the canceller reads it at the moment it runs.
    source.holdCancel = true;
    // finish() starts first, so that the discard meets a wait already under way with its timer
    // set.
    const Finishing finishing(recording);
    Pending<bool> discarding(testsupport::ended(recording.discard()));
    // The cancellation is awaited: neither completes before the producer has stopped.
    EXPECT_FALSE(discarding.done());
    EXPECT_FALSE(finishing.done());
    // heldCancel exists only because discard() has already run the canceller; before that this
    // would dereference null.
    source.heldCancel->set(true);
    ASSERT_TRUE(discarding.done());
    ASSERT_TRUE(finishing.done());
    EXPECT_EQ(finishing.failure(), voiceText("i18n.audio_capture_failed_try_again"));
    EXPECT_EQ(source.cancels, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the 3 s limit went with the wait";
    // Discarding again, and after a finish, is harmless.
    await(recording.discard());
    EXPECT_EQ(source.cancels, 1);
}

TEST_F(PcmVoiceRecordingTest, ALateChunkAfterFinishTookTheBufferIsIgnored) {
    source.stream->addChunk(QByteArray(4, '\x01'));
    source.stream->end();
    EXPECT_EQ(wavData(await(recording.finish())), QByteArray(4, '\x01'));
    source.stream->addChunk(QByteArray(4, '\x02'));
    EXPECT_EQ(recording.bufferedBytes(), 0);
    await(recording.discard());
    EXPECT_EQ(recording.bufferedBytes(), 0);
}

TEST(FakeAudioRecorder, ACancelDuringAHeldStartCancelsTheStreamThatComesUp) {
    FakeAudioRecorder recorder;
    // Holding the start keeps start() pending, so the cancel below arrives before the caller has a
    // stream it could cancel itself.
    recorder.holdStart = true;
    Pending<std::shared_ptr<PcmStream>> starting(recorder.start({}));
    ASSERT_FALSE(starting.done());
    await(recorder.cancel());
    recorder.releaseStart();
    ASSERT_TRUE(starting.done());
    const std::shared_ptr<PcmStream> stream = *starting.value();
    EXPECT_TRUE(stream->isCancelled());
    ManualClock clock;
    PcmVoiceRecording recording(stream, clock);
    recorder.feed(QByteArray(2, '\x01'));
    recorder.stream->end();
    EXPECT_EQ(recording.bufferedBytes(), 0) << "no chunk reaches anyone";
    // The stream that comes up cancelled does not add to the count; only the one call to cancel()
    // does.
    EXPECT_EQ(recorder.cancels, 1);
}
