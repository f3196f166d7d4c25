// Runs a task to its end on this thread's event loop without a nested QEventLoop object, so
// the measured time holds only the task's own work. A failure of the task is rethrown.
#pragma once

#include <QCoreApplication>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

template <typename T> T drive(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
    };
    auto running = wrapper();
    while (!running.isReady()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

namespace benchDetail {
inline QCoro::Task<bool> completion(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}
} // namespace benchDetail

inline void drive(QCoro::Task<> task) {
    drive(benchDetail::completion(std::move(task)));
}
