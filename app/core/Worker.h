// Runs work on a short-lived worker thread and resumes the awaiting coroutine on the UI thread.
// The work shares nothing with the UI thread but its input and result.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent>

#include <exception>
#include <type_traits>
#include <variant>

namespace worker {

template <typename F> auto run(F work) -> QCoro::Task<std::invoke_result_t<F>> {
    using Result = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<Result>) {
        // The future is made before the co_await: GCC 12 destroys a lambda temporary with
        // captures inside a co_await expression once too often.
        auto future = QtConcurrent::run([work = std::move(work)]() mutable {
            try {
                work();
                return std::exception_ptr{};
            } catch (...) {
                return std::current_exception();
            }
        });
        std::exception_ptr error = co_await std::move(future);
        if (error) {
            std::rethrow_exception(error);
        }
    } else {
        using Outcome = std::variant<Result, std::exception_ptr>;
        auto future = QtConcurrent::run([work = std::move(work)]() mutable -> Outcome {
            try {
                return Outcome(std::in_place_index<0>, work());
            } catch (...) {
                return Outcome(std::in_place_index<1>, std::current_exception());
            }
        });
        Outcome outcome = co_await std::move(future);
        if (outcome.index() == 1) {
            std::rethrow_exception(std::get<1>(outcome));
        }
        co_return std::move(std::get<0>(outcome));
    }
}

} // namespace worker
