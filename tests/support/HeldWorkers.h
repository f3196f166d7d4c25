// Keeps every thread of the pool behind worker::run busy until released, so that a job started
// meanwhile certainly waits: a test can then act while that job is under way.
//
//   HeldWorkers held;
//   Pending<bool> copying(ended(state->share(file)));
//   state.reset(); // the page closes mid-copy
//   held.release();
#pragma once

#include <QSemaphore>
#include <QThreadPool>

class HeldWorkers final {
public:
    HeldWorkers()
        : threads_(QThreadPool::globalInstance()->maxThreadCount()) {
        for (int i = 0; i < threads_; ++i) {
            QThreadPool::globalInstance()->start([this] {
                started_.release();
                gate_.acquire();
            });
        }
        started_.acquire(threads_);
    }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;
    ~HeldWorkers() {
        release();
        // The blockers refer to this object until they have passed the gate.
        QThreadPool::globalInstance()->waitForDone();
    }

    void release() {
        if (!released_) {
            released_ = true;
            gate_.release(threads_);
        }
    }

private:
    const int threads_;
    QSemaphore started_;
    QSemaphore gate_;
    bool released_ = false;
};
