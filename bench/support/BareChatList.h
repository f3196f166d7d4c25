// The chat list done bare: chat rows written with the titles, change times and pins the
// benchmarks list, and the chat-list statement read back with every column copied out.
#pragma once

#include "BareSqlite.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace bareSqlite {

constexpr const char* selectTopics =
    "SELECT id, title, provider_id, model, updated_at, project_id, pinned_at FROM topics "
    "ORDER BY pinned_at DESC, updated_at DESC, id DESC";

struct BareTopic {
    std::int64_t id = 0, updatedAt = 0, pinnedAt = 0;
    std::optional<std::int64_t> providerId, projectId;
    std::string title, model;
};

// One row of selectTopics.
inline BareTopic bareTopic(sqlite3_stmt* row) {
    BareTopic topic;
    topic.id = sqlite3_column_int64(row, 0);
    topic.title = text(row, 1);
    topic.providerId = optionalInt(row, 2);
    topic.model = text(row, 3);
    topic.updatedAt = sqlite3_column_int64(row, 4);
    topic.projectId = optionalInt(row, 5);
    topic.pinnedAt = optionalInt(row, 6).value_or(0);
    return topic;
}

// Runs `insert`, whose first three parameters are the title, the change time and the pin, for
// chat number `index`: every 50th is pinned and the change times are spread out of id order.
inline void insertTopic(sqlite3* db, sqlite3_stmt* insert, int index) {
    const std::string title = "A chat about topic number " + std::to_string(index);
    sqlite3_bind_text(insert, 1, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, 1'700'000'000'000 + (index * 7919) % 100000);
    sqlite3_bind_int64(insert, 3, index % 50 == 0 ? index : 0);
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
}

} // namespace bareSqlite
