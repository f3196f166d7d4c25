// An operation whose calls wait until the test settles them, in call order, so a test can act
// while a load is under way and release it afterwards.
#pragma once

#include "core/Errors.h"
#include "core/Promise.h"

#include <QCoroTask>

#include <deque>
#include <memory>

template <typename T> class HeldAnswers {
public:
    HeldAnswers() = default;
    HeldAnswers(const HeldAnswers&) = delete;
    HeldAnswers& operator=(const HeldAnswers&) = delete;
    // Calls still waiting fail, so no frame stays suspended.
    ~HeldAnswers() {
        while (!pending_.empty()) {
            fail(StateError(QStringLiteral("test over")));
        }
    }

    // One call: waits for answer() or fail().
    QCoro::Task<T> next() {
        auto promise = std::make_shared<Promise<T>>();
        pending_.push_back(promise);
        Future<T> future = promise->future();
        co_return co_await future;
    }

    std::size_t waiting() const { return pending_.size(); }

    // Settles the oldest waiting call.
    void answer(T value) { take()->set(std::move(value)); }
    template <typename E> void fail(E error) {
        take()->setException(std::make_exception_ptr(std::move(error)));
    }

private:
    std::shared_ptr<Promise<T>> take() {
        auto oldest = pending_.front();
        pending_.pop_front();
        return oldest;
    }

    std::deque<std::shared_ptr<Promise<T>>> pending_;
};
