#include "core/HistorySearch.h"

QCoro::Task<std::optional<std::vector<HistoryMatch>>>
HistorySearch::search(QString query, std::optional<qint64> projectId, bool outsideProjectsOnly) {
    current_.cancel();
    current_ = DatabaseCancellation();
    // Only locals after the first suspension: this object may be gone when the search ends.
    const DatabaseCancellation mine = current_;
    try {
        std::vector<HistoryMatch> hits =
            co_await store_.searchHistory(query, projectId, outsideProjectsOnly, mine);
        if (mine.cancelled()) {
            co_return std::nullopt;
        }
        co_return hits;
    } catch (const DatabaseCancelledException&) {
        co_return std::nullopt;
    }
}
