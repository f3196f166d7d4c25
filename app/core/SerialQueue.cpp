/*
 * Chains jobs through signals: each waits on the tail it replaced, and finishing one resumes
 * whatever waits on it.
 */
#include "core/SerialQueue.h"

SerialQueue::SerialQueue()
    : state_(std::make_shared<State>()) {
    // Already done, so the first job starts without waiting.
    state_->tail = std::make_shared<Signal>();
    state_->tail->done = true;
}

void SerialQueue::Signal::finish() {
    done = true;
    const auto resumed = std::move(waiters);
    waiters.clear();
    for (auto waiter : resumed) {
        waiter.resume();
    }
}

QCoro::Task<> SerialQueue::drained() const {
    return waitFor(state_->tail);
}

QCoro::Task<> SerialQueue::waitFor(std::shared_ptr<Signal> signal) {
    co_await signal->wait();
}

void SerialQueue::finished(State& state, Signal& done) {
    // Lowered before the waiters resume, so they no longer count this job.
    --state.pending;
    done.finish();
}
