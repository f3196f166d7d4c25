// Runs work on a short-lived worker thread and resumes the awaiting coroutine on the UI thread.
// The work shares nothing with the UI thread but its input and result.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QFutureInterface>
#include <QRunnable>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace worker {

namespace detail {

// Orders what the calling thread did before a job with the job, and the job with what the caller
// does once it resumes, through a mutex the thread sanitizer sees: QThreadPool and QFuture hand
// the job over under Qt's own locks, which it cannot see. Nothing may then look like a race to
// it, not even one it would suppress: building the report has crashed its runtime.
inline void handOver() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
}

// A pool task built whole before the hand-over, unlike QtConcurrent::run's, which is built and
// started in one call. Its future carries no result: Qt fills and clears a future's result store
// under its own locks.
template <typename Body> class PoolJob final : public QRunnable {
public:
    explicit PoolJob(Body body)
        : body_(std::move(body)) {
        finished_.reportStarted();
    }

    QFuture<void> finished() { return finished_.future(); }

    void run() override {
        handOver();
        body_();
        handOver();
        finished_.reportFinished();
    }

private:
    Body body_;
    QFutureInterface<void> finished_;
};

// Runs body, which must not throw, on the shared pool; the future finishes after it.
template <typename Body> QFuture<void> start(Body body) {
    auto job = std::make_unique<PoolJob<Body>>(std::move(body));
    QFuture<void> finished = job->finished();
    handOver();
    QThreadPool::globalInstance()->start(job.release());
    return finished;
}

template <typename Result>
using Outcome =
    std::optional<std::variant<std::conditional_t<std::is_void_v<Result>, std::monostate, Result>,
                               std::exception_ptr>>;

template <typename Result>
QCoro::Task<Result> awaitOutcome(QFuture<void> finished, std::shared_ptr<Outcome<Result>> outcome) {
    co_await finished;
    handOver();
    auto& settled = **outcome;
    if (settled.index() == 1) {
        std::rethrow_exception(std::get<1>(settled));
    }
    if constexpr (std::is_void_v<Result>) {
        co_return;
    } else {
        co_return std::move(std::get<0>(settled));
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
    auto outcome = std::make_shared<detail::Outcome<Result>>();
    QFuture<void> finished =
        detail::start([work = std::decay_t<F>(std::forward<F>(work)), outcome]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                    outcome->emplace(std::in_place_index<0>);
                } else {
                    outcome->emplace(std::in_place_index<0>, work());
                }
            } catch (...) {
                outcome->emplace(std::in_place_index<1>, std::current_exception());
            }
        });
    return detail::awaitOutcome<Result>(std::move(finished), std::move(outcome));
}

} // namespace worker
