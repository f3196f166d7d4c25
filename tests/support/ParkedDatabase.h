// Holds the store's database thread: a job that waits until the test lets it go. Every store
// call made meanwhile queues behind it, so a test can act between a call and its answer.
#pragma once

#include "core/ChatStore.h"
#include "support/Async.h"

#include <future>
#include <memory>

class ParkedDatabase final {
public:
    explicit ParkedDatabase(ChatStore& store) {
        auto opened = gate_.get_future().share();
        auto job = [opened](SqliteConnection&) { opened.wait(); };
        parked_ = std::make_unique<QCoro::Task<>>(store.run(job));
    }
    ~ParkedDatabase() {
        release();
        await(std::move(*parked_));
    }
    ParkedDatabase(const ParkedDatabase&) = delete;
    ParkedDatabase& operator=(const ParkedDatabase&) = delete;

    void release() {
        if (!released_) {
            released_ = true;
            gate_.set_value();
        }
    }

private:
    std::promise<void> gate_;
    std::unique_ptr<QCoro::Task<>> parked_;
    bool released_ = false;
};
