/*
 * Runs an action behind a busy flag and holds its error until the flag is cleared.
 */
#include "agent/AgentResultActionsState.h"

#include <exception>

QCoro::Task<> AgentResultActionsState::perform(std::function<QCoro::Task<>()> action) {
    if (busy_) {
        co_return;
    }
    // Taken before the wait and tested after it, so busy_ is changed only while it holds.
    const Guard guard = generation_.guard();
    setBusy(true);
    std::exception_ptr error;
    try {
        auto acting = action();
        co_await std::move(acting);
    } catch (...) {
        error = std::current_exception();
    }
    if (guard) {
        setBusy(false);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

void AgentResultActionsState::setBusy(bool busy) {
    busy_ = busy;
    emit busyChanged();
}
