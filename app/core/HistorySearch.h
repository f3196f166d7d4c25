// The chat list's history search: a new search calls off the one still running, and so does
// the end of the search (the panel left), so a stale search never holds the database thread.
#pragma once

#include "core/ChatStore.h"

#include <QCoroTask>

#include <optional>
#include <vector>

class HistorySearch final {
public:
    explicit HistorySearch(ChatStore& store)
        : store_(store) {}
    ~HistorySearch() { current_.cancel(); }
    HistorySearch(const HistorySearch&) = delete;
    HistorySearch& operator=(const HistorySearch&) = delete;

    // The hits (ChatStore::searchHistory), or none when a later search or the end of this one
    // called it off: nothing to show. Other failures reach the caller.
    QCoro::Task<std::optional<std::vector<HistoryMatch>>>
    search(QString query, std::optional<qint64> projectId, bool outsideProjectsOnly);

private:
    ChatStore& store_;
    DatabaseCancellation current_;
};
