/*
 * Joins a plain chunk callback to a coroutine that may await. The callback side only sets flags in
 * a shared state and wakes the loop in run(), which does the publishing; a second coroutine awaits
 * the stream and marks its end there. The flags have no lock, so callbacks and loop must run on
 * one thread.
 */
#include "watch/WatchReplyPump.h"

#include "api/ModelApiClient.h"
#include "core/Clock.h"
#include "core/Promise.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <optional>

struct WatchReplyPump::State {
    qint64 lastProgressMs = 0;
    bool due = false;
    bool publishing = false;
    bool ended = false;
    std::exception_ptr stopFailure;
    std::exception_ptr streamFailure;
    std::shared_ptr<Promise<bool>> waiter;

    // Resumes the waiting loop from the event loop, never inside the client's callback.
    void wake() {
        // Taking the waiter out first means a promise is set once, even if a due progress and the
        // stream's end both call this before the loop resumes.
        if (std::shared_ptr<Promise<bool>> promise = std::exchange(waiter, nullptr)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [promise] { promise->set(true); },
                Qt::QueuedConnection);
        }
    }
};

WatchReplyPump::WatchReplyPump(ModelApiClient& client, const Clock& clock, int intervalMs,
                               qint64 startedMs)
    : client_(client)
    , clock_(clock)
    , intervalMs_(intervalMs)
    , state_(std::make_shared<State>()) {
    state_->lastProgressMs = startedMs;
}

void WatchReplyPump::grew() {
    State& state = *state_;
    if (state.publishing || state.due || state.stopFailure) {
        return;
    }
    const qint64 now = clock_.nowMs();
    // With a start at 1000 and an interval of 300, a chunk at 1200 does nothing and one at 1300
    // makes progress due. The next is then counted from 1300, not from the end of the publish.
    if (now - state.lastProgressMs >= intervalMs_) {
        state.lastProgressMs = now;
        state.due = true;
        state.wake();
    }
}

void WatchReplyPump::fail(std::exception_ptr failure) {
    // The first failure wins; later ones, such as those from chunks still arriving after the
    // cancel, do not replace it.
    if (!state_->stopFailure) {
        state_->stopFailure = std::move(failure);
    }
    client_.cancel();
}

QCoro::Task<> WatchReplyPump::run(QCoro::Task<> stream, PublishProgress publishProgress) {
    const std::shared_ptr<State> state = state_;
    auto ending = awaitStream(std::move(stream), state);
    // The end is tested before due, so a progress still due when the stream ends is dropped; the
    // caller publishes the full reply itself.
    while (!state->ended) {
        if (!state->due) {
            auto promise = std::make_shared<Promise<bool>>();
            state->waiter = promise;
            Future<bool> woken = promise->future();
            (void)co_await woken;
            // A wake does not say why it came, so both flags are read again.
            continue;
        }
        state->due = false;
        state->publishing = true;
        try {
            auto publishing = publishProgress();
            co_await std::move(publishing);
        } catch (...) {
            fail(std::current_exception());
        }
        state->publishing = false;
    }
    co_await std::move(ending);
    // Cancelling can make the stream fail as well, so the reason for the cancel is thrown first.
    if (state->stopFailure) {
        std::rethrow_exception(state->stopFailure);
    }
    if (state->streamFailure) {
        std::rethrow_exception(state->streamFailure);
    }
}

QCoro::Task<> WatchReplyPump::awaitStream(QCoro::Task<> stream, std::shared_ptr<State> state) {
    try {
        co_await std::move(stream);
    } catch (...) {
        state->streamFailure = std::current_exception();
    }
    state->ended = true;
    state->wake();
}
