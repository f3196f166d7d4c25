// Runs jobs strictly one after another, in the order they were queued. A job is a callable that
// returns a QCoro::Task; it starts once every job queued before it has finished, whatever their
// outcome, and its failure fails only its own completion. A job runs even when its completion
// is never awaited, and the queued jobs share the queue's state: destroying the queue lets them
// run to their end, in order. The callable is kept until its task has ended.
//
//   SerialQueue writes;
//   auto write = [store, key, value] { return store->put(key, value); };
//   QCoro::Task<> written = writes.run(std::move(write));
//   co_await writes.drained();                        // everything queued so far has finished
#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class SerialQueue final {
public:
    SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <typename Job> std::invoke_result_t<Job&> run(Job job) {
        using Result = typename std::invoke_result_t<Job&>::value_type;
        std::shared_ptr<Signal> previous = std::exchange(state_->tail, std::make_shared<Signal>());
        ++state_->pending;
        return runAfter<Result>(state_, std::move(previous), state_->tail, std::move(job));
    }

    // Completes once every job queued before the call has finished (never fails).
    QCoro::Task<> drained() const;
    // Jobs queued and not finished yet.
    int pending() const { return state_->pending; }

private:
    // Completed once; the coroutines waiting on it resume in the order they began to wait.
    struct Signal {
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;

        void finish();

        // The awaiter refers to the signal: the coroutine machinery may copy what it awaits.
        struct Wait {
            Signal* signal;
            bool await_ready() const noexcept { return signal->done; }
            void await_suspend(std::coroutine_handle<> waiter) {
                signal->waiters.push_back(waiter);
            }
            void await_resume() const noexcept {}
        };
        Wait wait() { return Wait{this}; }
    };
    struct State {
        std::shared_ptr<Signal> tail;
        int pending = 0;
    };

    static QCoro::Task<> waitFor(std::shared_ptr<Signal> signal);
    // The job is over: the next one may start.
    static void finished(State& state, Signal& done);

    template <typename Result, typename Job>
    static QCoro::Task<Result> runAfter(std::shared_ptr<State> state,
                                        std::shared_ptr<Signal> previous,
                                        std::shared_ptr<Signal> done, Job job) {
        co_await previous->wait();
        previous.reset();
        std::exception_ptr failure;
        if constexpr (std::is_void_v<Result>) {
            try {
                auto task = job();
                co_await std::move(task);
            } catch (...) {
                failure = std::current_exception();
            }
            finished(*state, *done);
            if (failure) {
                std::rethrow_exception(failure);
            }
        } else {
            std::optional<Result> result;
            try {
                auto task = job();
                result.emplace(co_await std::move(task));
            } catch (...) {
                failure = std::current_exception();
            }
            finished(*state, *done);
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return std::move(*result);
        }
    }

    std::shared_ptr<State> state_;
};
