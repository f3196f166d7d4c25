#include "core/Launch.h"

#include "core/FailureLog.h"

namespace {

QCoro::Task<> runLaunched(QMessageLogger::CategoryFunction category, const char* operation,
                          std::function<QCoro::Task<>()> work) {
    try {
        QCoro::Task<> task = work();
        co_await std::move(task);
    } catch (...) {
        logSwallowed(category(), operation, std::current_exception());
    }
}

} // namespace

void launch(QMessageLogger::CategoryFunction category, const char* operation,
            std::function<QCoro::Task<>()> work) {
    // Nobody holds the task: its frame ends itself when the work is done.
    runLaunched(category, operation, std::move(work));
}
