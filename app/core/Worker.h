// Runs work on a short-lived worker thread and resumes the awaiting coroutine on the UI thread.
// The work shares nothing with the UI thread but its input and result.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent>

#include <exception>
#include <mutex>
#include <type_traits>
#include <variant>

namespace worker {

namespace detail {

template <typename Result> using Outcome = std::variant<Result, std::exception_ptr>;

// Orders what the calling thread did before a job with the job, and the job with what the caller
// does once it resumes, through a mutex the thread sanitizer sees: QThreadPool and QFuture hand
// the job and its result over under Qt's own locks, which it cannot see.
inline void handOver() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
}

template <typename Result> QCoro::Task<Result> awaitOutcome(QFuture<Outcome<Result>> future) {
    // Awaited as a void future and then taken: awaiting the typed future would copy the result,
    // and the awaiter's watcher (deleted later) would keep the stored one alive meanwhile.
    co_await QFuture<void>(future);
    handOver();
    Outcome<Result> outcome = future.takeResult();
    if (outcome.index() == 1) {
        std::rethrow_exception(std::get<1>(outcome));
    }
    co_return std::move(std::get<0>(outcome));
}

inline QCoro::Task<> awaitError(QFuture<std::exception_ptr> future) {
    std::exception_ptr error = co_await future;
    handOver();
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace detail

// Not a coroutine itself, so that no closure is a temporary inside a co_await expression: GCC 12
// destroys such temporaries twice (a lambda or aggregate with non-trivial members). Callers
// must name their lambda too when it captures anything with a destructor:
//     auto job = [path] { return read(path); };
//     auto bytes = co_await worker::run(std::move(job));
template <typename F> auto run(F&& work) -> QCoro::Task<std::invoke_result_t<std::decay_t<F>&>> {
    using Result = std::invoke_result_t<std::decay_t<F>&>;
    detail::handOver();
    if constexpr (std::is_void_v<Result>) {
        return detail::awaitError(
            QtConcurrent::run([work = std::decay_t<F>(std::forward<F>(work))]() mutable {
                detail::handOver();
                std::exception_ptr error;
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
                detail::handOver();
                return error;
            }));
    } else {
        using Outcome = detail::Outcome<Result>;
        return detail::awaitOutcome<Result>(
            QtConcurrent::run([work = std::decay_t<F>(std::forward<F>(work))]() mutable -> Outcome {
                detail::handOver();
                Outcome outcome = [&] {
                    try {
                        return Outcome(std::in_place_index<0>, work());
                    } catch (...) {
                        return Outcome(std::in_place_index<1>, std::current_exception());
                    }
                }();
                detail::handOver();
                return outcome;
            }));
    }
}

} // namespace worker
