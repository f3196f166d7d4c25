// Runs a task to its end in a test: tests may spin an event loop, application code never does.
// A failure of the task is rethrown here (QCoro's own waitFor would wait forever on it).
#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace testsupport {

template <typename T>
QCoro::Task<std::optional<T>> capture(QCoro::Task<T> task, std::exception_ptr& error) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
        co_return std::nullopt;
    }
}

inline QCoro::Task<bool> captureVoid(QCoro::Task<> task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return true;
}

} // namespace testsupport

template <typename T> T await(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    auto result = QCoro::waitFor(testsupport::capture(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

inline void await(QCoro::Task<>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(testsupport::captureVoid(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
}
