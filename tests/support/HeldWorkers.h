// Keeps every thread of the pool behind worker::run busy until released, so that a job started
// meanwhile certainly waits: a test can then act while that job is under way.
//
//   HeldWorkers held;
//   Pending<bool> copying(ended(state->share(file)));
//   state.reset(); // the page closes mid-copy
//   held.release();
//
// The blockers meet under a std mutex, which the thread sanitizer sees (Qt's own locks it does
// not).
#pragma once

#include <QFuture>
#include <QList>
#include <QThreadPool>
#include <QtConcurrent>

#include <condition_variable>
#include <mutex>

class HeldWorkers final {
public:
    HeldWorkers() {
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        for (int i = 0; i < threads; ++i) {
            blockers_.append(QtConcurrent::run([this] { hold(); }));
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ == threads; });
    }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;
    ~HeldWorkers() {
        release();
        for (QFuture<void>& blocker : blockers_) {
            blocker.waitForFinished();
        }
        // The blockers' last unlock is ordered before the mutex goes.
        const std::lock_guard lock(mutex_);
    }

    void release() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    void hold() {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool open_ = false;
    QList<QFuture<void>> blockers_;
};
