// Starts a task without waiting for it and keeps its outcome, so a test can act while the task
// waits (click a dialog, close a page) and look at the outcome afterwards.
#pragma once

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace testsupport {

template <typename T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T> class Pending final {
public:
    explicit Pending(QCoro::Task<T> task)
        : outcome_(std::make_shared<Outcome<T>>())
        , task_(run(std::move(task), outcome_)) {}

    bool done() const { return outcome_->done; }
    const std::optional<T>& value() const { return outcome_->value; }
    bool failed() const { return outcome_->error != nullptr; }

private:
    static QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
        try {
            outcome->value.emplace(co_await std::move(task));
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done = true;
    }

    std::shared_ptr<Outcome<T>> outcome_;
    QCoro::Task<> task_;
};

// A task without a result, as one that answers true when it ends: Pending<bool>(ended(task)).
inline QCoro::Task<bool> ended(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

} // namespace testsupport
