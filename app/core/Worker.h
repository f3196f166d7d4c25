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
        std::exception_ptr error = co_await QtConcurrent::run([work = std::move(work)]() mutable {
            try {
                work();
                return std::exception_ptr{};
            } catch (...) {
                return std::current_exception();
            }
        });
        if (error) {
            std::rethrow_exception(error);
        }
    } else {
        using Outcome = std::variant<Result, std::exception_ptr>;
        Outcome outcome = co_await QtConcurrent::run([work = std::move(work)]() mutable -> Outcome {
            try {
                return Outcome(std::in_place_index<0>, work());
            } catch (...) {
                return Outcome(std::in_place_index<1>, std::current_exception());
            }
        });
        if (outcome.index() == 1) {
            std::rethrow_exception(std::get<1>(outcome));
        }
        co_return std::move(std::get<0>(outcome));
    }
}

} // namespace worker
