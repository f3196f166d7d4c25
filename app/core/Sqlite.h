// A small RAII layer over the SQLite C API: one connection, its prepared statements with typed
// binds and column reads, and typed failures. Used only on the database thread (Database.h).
#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QString>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A failure reported by SQLite. The message is SQLite's own text followed by the file name; it
// never contains a bound value.
class DatabaseException : public AppException {
public:
    DatabaseException(int code, const QString& sqliteMessage, const QString& fileName);

    // SQLite's extended result code (SQLITE_FULL, SQLITE_CONSTRAINT_PRIMARYKEY, ...).
    int code() const noexcept { return code_; }
    int primaryCode() const noexcept { return code_ & 0xff; }
    const QString& sqliteMessage() const noexcept { return sqliteMessage_; }
    const QString& fileName() const noexcept { return fileName_; }

protected:
    DatabaseException(int code, const QString& sqliteMessage, const QString& fileName,
                      const QString& message);

private:
    int code_;
    QString sqliteMessage_;
    QString fileName_;
};

// The stored schema version is newer than the one this build knows; the file stays untouched.
class DatabaseVersionException : public DatabaseException {
public:
    DatabaseVersionException(int oldVersion, int newVersion, const QString& fileName);
    int oldVersion() const noexcept { return oldVersion_; }
    int newVersion() const noexcept { return newVersion_; }

private:
    int oldVersion_;
    int newVersion_;
};

class SqliteConnection;

// One prepared statement. Parameters are 1-based, columns 0-based. A statement obtained from
// SqliteConnection::prepare goes back to the connection's cache when destroyed.
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    SqliteStatement& bindNull(int index);
    SqliteStatement& bind(int index, std::nullptr_t) { return bindNull(index); }
    SqliteStatement& bind(int index, std::nullopt_t) { return bindNull(index); }
    SqliteStatement& bind(int index, bool value) { return bindInt64(index, value ? 1 : 0); }
    template <std::integral T> SqliteStatement& bind(int index, T value) {
        return bindInt64(index, static_cast<std::int64_t>(value));
    }
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, const QString& text);
    SqliteStatement& bind(int index, const char* utf8Text);
    SqliteStatement& bind(int index, const QByteArray& blob) { return bindBlob(index, blob); }
    template <typename T> SqliteStatement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }
    SqliteStatement& bindInt64(int index, std::int64_t value);
    SqliteStatement& bindBlob(int index, const QByteArray& blob);

    // Binds every value in order, starting at parameter 1.
    template <typename... Values> SqliteStatement& bindAll(const Values&... values) {
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }

    // Advances one row: true when a row is ready, false when the statement is done.
    bool step();
    // Runs to the end, discarding rows.
    void run();
    // Rewinds and clears the bindings so the statement can run again.
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    std::int64_t columnInt64(int column) const;
    int columnInt(int column) const { return static_cast<int>(columnInt64(column)); }
    double columnDouble(int column) const;
    QString columnText(int column) const;
    // The column's UTF-8 text without a copy; valid until the next step, reset or read of the
    // same column in another type. Empty for NULL.
    std::string_view columnUtf8(int column) const;
    QByteArray columnBlob(int column) const;
    std::optional<std::int64_t> columnOptionalInt64(int column) const;
    std::optional<QString> columnOptionalText(int column) const;

    sqlite3_stmt* handle() const noexcept { return statement_; }

private:
    friend class SqliteConnection;
    SqliteStatement(SqliteConnection* connection, sqlite3_stmt* statement,
                    std::vector<sqlite3_stmt*>* home);
    void check(int result) const;
    void release() noexcept;

    SqliteConnection* connection_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    std::vector<sqlite3_stmt*>* home_ = nullptr; // the cache's free list; null: finalised
    std::vector<QByteArray> boundText_; // kept alive until the next reset (bound without copy)
};

// One open database file. Not thread-safe: it belongs to the thread that uses it.
class SqliteConnection {
public:
    enum class Mode { readWriteCreate, readWrite, readOnly };

    explicit SqliteConnection(const QString& path, Mode mode = Mode::readWriteCreate);
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection();

    const QString& fileName() const noexcept { return fileName_; }
    sqlite3* handle() const noexcept { return db_; }

    // A prepared statement for one SQL statement; repeated texts reuse a cached statement.
    SqliteStatement prepare(std::string_view sql);
    // Runs one statement without parameters, discarding its rows (not cached: for one-off
    // statements such as schema changes).
    void exec(std::string_view sql);
    // Runs the statements in order; the first failure stops and throws.
    void execAll(std::initializer_list<std::string_view> statements);
    // Prepares, binds the values in order and runs to the end; returns the changed row count.
    template <typename... Values> int execute(std::string_view sql, const Values&... values) {
        auto statement = prepare(sql);
        statement.bindAll(values...);
        statement.run();
        return changes();
    }
    // The first column of the first row as an int64, or nullopt for no row or NULL.
    template <typename... Values>
    std::optional<std::int64_t> queryInt64(std::string_view sql, const Values&... values) {
        auto statement = prepare(sql);
        statement.bindAll(values...);
        return statement.step() ? statement.columnOptionalInt64(0) : std::nullopt;
    }
    // The first column of the first row as text, or nullopt for no row or NULL.
    template <typename... Values>
    std::optional<QString> queryText(std::string_view sql, const Values&... values) {
        auto statement = prepare(sql);
        statement.bindAll(values...);
        return statement.step() ? statement.columnOptionalText(0) : std::nullopt;
    }

    // Every row read through read(statement), in order.
    template <typename Read, typename... Values>
    auto queryRows(std::string_view sql, Read read, const Values&... values) {
        auto statement = prepare(sql);
        statement.bindAll(values...);
        std::vector<std::invoke_result_t<Read&, const SqliteStatement&>> rows;
        while (statement.step()) {
            rows.push_back(read(std::as_const(statement)));
        }
        return rows;
    }

    std::int64_t lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    void setBusyTimeout(int milliseconds);

    // Throws the connection's current error as a DatabaseException.
    [[noreturn]] void fail(int code) const;

    // The one T of this connection, made as T(connection) on first use and destroyed before
    // the connection closes: state that must follow the connection rather than its users.
    template <typename T> T& state() {
        std::shared_ptr<void>& slot = states_[std::type_index(typeid(T))];
        if (!slot) {
            slot = std::make_shared<T>(*this);
        }
        return *static_cast<T*>(slot.get());
    }

private:
    friend class SqliteStatement;
    sqlite3_stmt* compile(std::string_view sql, bool persistent);

    sqlite3* db_ = nullptr;
    QString fileName_;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>()(text);
        }
    };
    // Idle prepared statements by SQL text. Entries are never erased while the connection
    // lives, so a statement can point at its free list.
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>, TextHash, std::equal_to<>> cache_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};
