// A single-assignment result that a coroutine can await: the bridge from callbacks (network,
// channels, timers) to QCoro tasks. The waiting coroutine resumes inside set().
#pragma once

#include "core/Errors.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

template <typename T> class Future;

template <typename T> class Promise final {
public:
    // The state is shared with the futures, so an outcome set before anyone waits is kept until it
    // is awaited, even once the promise itself is gone.
    Promise()
        : state_(std::make_shared<State>()) {}
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;
    Promise(Promise&&) noexcept = default;
    Promise& operator=(Promise&&) noexcept = default;

    // A promise that goes away unfulfilled fails its waiter instead of leaving it suspended.
    ~Promise() {
        // A moved-from promise has a null state_, so only the promise that still holds the state
        // can abandon it.
        if (state_ && !state_->settled()) {
            setException(std::make_exception_ptr(StateError(QStringLiteral("abandoned"))));
        }
    }

    Future<T> future() const { return Future<T>(state_); }
    bool isSettled() const { return state_->settled(); }

    // The first outcome wins: a later set() or setException() returns without effect. The value is
    // stored before resume(), because the waiter reads it at once.
    void set(T value) {
        if (state_->settled()) {
            return;
        }
        state_->value.emplace(std::move(value));
        resume();
    }

    void setException(std::exception_ptr error) {
        if (state_->settled()) {
            return;
        }
        state_->error = std::move(error);
        resume();
    }

private:
    friend class Future<T>;
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool settled() const { return value.has_value() || error != nullptr; }
    };

    void resume() {
        // The handle is cleared before the jump, so one waiter is never resumed twice. The resumed
        // coroutine may run on and destroy this promise, so no member is touched afterwards.
        if (auto waiter = std::exchange(state_->waiter, nullptr)) {
            waiter.resume();
        }
    }

    std::shared_ptr<State> state_;
};

template <typename T> class Future final {
public:
    bool await_ready() const noexcept { return state_->settled(); }
    // There is one waiter slot, so a result takes one waiting coroutine at a time.
    void await_suspend(std::coroutine_handle<> waiter) { state_->waiter = waiter; }
    T await_resume() {
        if (state_->error) {
            std::rethrow_exception(state_->error);
        }
        // The value is moved out, so a result can be awaited for its value once.
        return std::move(*state_->value);
    }

private:
    friend class Promise<T>;
    explicit Future(std::shared_ptr<typename Promise<T>::State> state)
        : state_(std::move(state)) {}
    std::shared_ptr<typename Promise<T>::State> state_;
};
