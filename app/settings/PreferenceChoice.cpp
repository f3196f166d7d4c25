/*
 * Shows a list, maps the answer to an entry and runs the caller's write with its index, turning
 * each way of not finishing into false.
 */
#include "settings/PreferenceChoice.h"

#include "core/FailureLog.h"
#include "core/Logging.h"

QCoro::Task<bool> choosePreference(PageHost& host, Guard page, HostActionList list,
                                   std::function<QCoro::Task<>(std::size_t)> write,
                                   const char* operation) {
    // Counted before the list is moved away. With 3 entries, answers 0 to 2 pass the range test
    // below.
    const std::size_t count = list.entries.size();
    auto showing = host.showActionList(std::move(list));
    const std::optional<int> chosen = co_await std::move(showing);
    if (!chosen || !page || *chosen < 0 || std::size_t(*chosen) >= count) {
        co_return false;
    }
    bool written = true;
    try {
        auto writing = write(std::size_t(*chosen));
        co_await std::move(writing);
    } catch (...) {
        // These pages have no text for a failed write: it is logged and nothing is shown.
        written = false;
        logSwallowed(logSettings(), operation, std::current_exception());
    }
    co_return written&& page;
}
