// The plain SQLite calls the benchmarks measure the store against. A failed call ends the
// program: a figure measured past it would mean nothing.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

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

} // namespace bareSqlite
