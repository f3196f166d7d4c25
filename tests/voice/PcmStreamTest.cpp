/*
 * Drives a PcmStream by hand and compares the listener callbacks, in order, with a list of
 * strings. What is added before listen() is kept and handed over once a listener is attached.
 * After end() or cancel() nothing more is delivered, and the canceller given at construction runs
 * once at most.
 */
#include "voice/PcmStream.h"

#include "support/Async.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace pcmStreamTest {

struct Recorded {
    QStringList events;
    // The callbacks capture this, so the Recorded must stay in place for as long as the stream can
    // still deliver.
    PcmStream::Listener listener() {
        return {[this](const QByteArray& chunk) { events << QString::fromLatin1(chunk); },
                [this] { events << QStringLiteral("error"); },
                [this] { events << QStringLiteral("end"); }};
    }
};

} // namespace pcmStreamTest

using pcmStreamTest::Recorded;

TEST(PcmStream, HandsOnWhatCameBeforeTheListenerThenNothingAfterTheEnd) {
    PcmStream stream;
    stream.addChunk("ab");
    stream.addError();
    Recorded recorded;
    stream.listen(recorded.listener());
    stream.addChunk("c");
    // An empty chunk is swallowed: the expected list has no "" between "c" and "end".
    stream.addChunk(QByteArray());
    stream.end();
    stream.addChunk("late");
    stream.end();
    EXPECT_EQ(recorded.events, QStringList({"ab", "error", "c", "end"}));
}

TEST(PcmStream, CancellingStopsDeliveryAndStopsTheProducerOnceUnlessItHadEnded) {
    int stops = 0;
    auto canceller = [&stops]() -> QCoro::Task<> {
        ++stops;
        co_return;
    };
    PcmStream running(canceller);
    Recorded recorded;
    running.listen(recorded.listener());
    running.addChunk("a");
    await(running.cancel());
    await(running.cancel());
    running.addChunk("b");
    running.end();
    EXPECT_EQ(recorded.events, QStringList({"a"}));
    EXPECT_EQ(stops, 1);

    PcmStream ended(canceller);
    ended.end();
    await(ended.cancel());
    EXPECT_EQ(stops, 1) << "an ended stream has no producer left to stop";
}
