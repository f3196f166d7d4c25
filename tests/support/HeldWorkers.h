// Keeps every thread of the pool behind worker::run busy until released, so that a job started
// meanwhile certainly waits: a test can then act while that job is under way.
//
//   HeldWorkers held;
//   Pending<bool> copying(ended(state->share(file)));
//   state.reset(); // the page closes mid-copy
//   held.release();
//
// The blockers meet under a std mutex, which the thread sanitizer sees (Qt's own locks it does
// not), and start as worker::run's jobs do.
#pragma once

#include "core/Worker.h"

#include <QFuture>
#include <QList>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>

class HeldWorkers final {
public:
    HeldWorkers() {
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        std::unique_lock lock(state_->mutex);
        for (int i = 0; i < threads; ++i) {
            blockers_.append(worker::detail::start([state = state_] { state->hold(); }));
        }
        state_->changed.wait(lock, [&] { return state_->held == threads; });
    }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;
    // Waits until every blocker has run and left, so none outlives the test that held them.
    ~HeldWorkers() {
        release();
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->left == blockers_.size(); });
    }

    void release() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }

private:
    // On the heap and shared with the blockers: a fresh allocation carries no history from
    // whatever used the same stack before.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool open = false;
        qsizetype left = 0;

        void hold() {
            std::unique_lock lock(mutex);
            ++held;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            ++left;
            changed.notify_all();
        }
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
    QList<QFuture<void>> blockers_;
};
