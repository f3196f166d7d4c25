// Keeps a streaming reply's text so far in its chat's recovery row: at most once per interval
// and only when the text grew since the last write, one write at a time through a serial queue,
// so that a crash loses at most the last interval of the reply while a fast stream never waits
// for a write per chunk.
#pragma once

#include "core/Clock.h"
#include "core/SerialQueue.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ReplyRecoveryWriter final {
public:
    // Writes the reply as it stands at the call.
    using Write = std::function<QCoro::Task<>()>;

    ReplyRecoveryWriter(const Clock& clock, TimerSource& timers, Write write, int intervalMs);

    // The reply's text grew.
    void grew();
    // No write starts after the call.
    void stop();
    // Completes once the write under way has ended, so that what the caller stores next lands
    // after it.
    QCoro::Task<> drained() const;
    // Writes started so far.
    int writes() const { return writes_; }

private:
    void due();
    void writeNow();

    const Clock& clock_;
    TimerSource& timers_;
    Write write_;
    int intervalMs_;
    SerialQueue queue_;
    std::unique_ptr<TimerHandle> timer_;
    std::optional<qint64> lastWriteMs_;
    bool grown_ = false;
    bool stopped_ = false;
    int writes_ = 0;
};
