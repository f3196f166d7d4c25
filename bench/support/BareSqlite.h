// The plain SQLite calls the benchmarks measure the store against. A failed call ends the
// program: a figure measured past it would mean nothing.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace bareSqlite {

inline void check(int result, sqlite3* db) {
    if (result != SQLITE_OK && result != SQLITE_ROW && result != SQLITE_DONE) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

inline void exec(sqlite3* db, const char* sql) {
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

// A row's columns copied out into plain values, as any reader has to.
inline std::optional<std::int64_t> optionalInt(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return sqlite3_column_int64(row, column);
}

inline std::string text(sqlite3_stmt* row, int column) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    return std::string(data != nullptr ? data : "", std::size_t(sqlite3_column_bytes(row, column)));
}

inline std::optional<std::string> optionalText(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return text(row, column);
}

} // namespace bareSqlite
