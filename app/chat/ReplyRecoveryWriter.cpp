#include "chat/ReplyRecoveryWriter.h"

#include "core/Launch.h"
#include "core/Logging.h"

#include <algorithm>

ReplyRecoveryWriter::ReplyRecoveryWriter(const Clock& clock, TimerSource& timers, Write write,
                                         int intervalMs)
    : clock_(clock)
    , timers_(timers)
    , write_(std::move(write))
    , intervalMs_(intervalMs) {}

void ReplyRecoveryWriter::grew() {
    grown_ = true;
    if (stopped_ || timer_) {
        return;
    }
    const qint64 waitMs =
        lastWriteMs_ ? std::max<qint64>(0, *lastWriteMs_ + intervalMs_ - clock_.nowMs()) : 0;
    if (waitMs == 0 && queue_.pending() == 0) {
        writeNow();
        return;
    }
    timer_ = timers_.start(int(waitMs > 0 ? waitMs : intervalMs_), [this] { due(); });
}

void ReplyRecoveryWriter::due() {
    timer_.reset();
    if (stopped_ || !grown_) {
        return;
    }
    if (queue_.pending() > 0) {
        // A slow disk: the write under way goes first, the next waits a whole interval.
        timer_ = timers_.start(intervalMs_, [this] { due(); });
        return;
    }
    writeNow();
}

void ReplyRecoveryWriter::writeNow() {
    grown_ = false;
    lastWriteMs_ = clock_.nowMs();
    ++writes_;
    // Queued at once: the write's database job is handed over now, before anything the
    // caller stores after stop().
    auto writing = std::make_shared<QCoro::Task<>>(queue_.run(write_));
    launch(logChat, "reply recovery",
           [writing]() -> QCoro::Task<> { co_await std::move(*writing); });
}

void ReplyRecoveryWriter::stop() {
    stopped_ = true;
    timer_.reset();
}

QCoro::Task<> ReplyRecoveryWriter::drained() const {
    return queue_.drained();
}
