/*
 * Wraps SQLite connections and prepared statements so that failures surface as DatabaseException
 * and compiled statements can be reused. A statement comes from prepare, gets its values bound, is
 * stepped while its columns are read, and on destruction returns to the free list it came from.
 * Bound text and blobs are not copied by SQLite, so each statement keeps those bytes until it is
 * reset or released. Errors met while binding, stepping or compiling meet in
 * SqliteConnection::fail, which turns the connection's current error into the exception.
 */
#include "core/Sqlite.h"

#include <cerrno>

#include <sqlite3.h>

#include <utility>

namespace {

// Statement texts beyond this count are prepared afresh each time instead of cached.
constexpr std::size_t cacheLimit = 128;

// The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside SQLite's own text
// is left as it is.
QString composedMessage(const QString& sqliteMessage, const QString& fileName) {
    return fileName.isEmpty() ? sqliteMessage
                              : QStringLiteral("%1 (%2)").arg(sqliteMessage, fileName);
}

} // namespace

// Composes the displayed text and delegates to the protected constructor, through which a derived
// class can supply a different one.
DatabaseException::DatabaseException(int code, const QString& sqliteMessage,
                                     const QString& fileName)
    : DatabaseException(code, sqliteMessage, fileName, composedMessage(sqliteMessage, fileName)) {}

DatabaseException::DatabaseException(int code, const QString& sqliteMessage,
                                     const QString& fileName, const QString& message)
    : AppException(message)
    , code_(code)
    , sqliteMessage_(sqliteMessage)
    , fileName_(fileName) {}

// SQLite itself reported nothing here, so the generic SQLITE_ERROR stands in as the code. Versions
// 7 and 5 give "can't change version from 7 to 5", followed by the file name in brackets.
DatabaseVersionException::DatabaseVersionException(int oldVersion, int newVersion,
                                                   const QString& fileName)
    : DatabaseException(
          SQLITE_ERROR,
          QStringLiteral("can't change version from %1 to %2").arg(oldVersion).arg(newVersion),
          fileName)
    , oldVersion_(oldVersion)
    , newVersion_(newVersion) {}

// ---- SqliteStatement ----

SqliteStatement::SqliteStatement(SqliteConnection* connection, sqlite3_stmt* statement,
                                 std::vector<sqlite3_stmt*>* home)
    : connection_(connection)
    , statement_(statement)
    , home_(home) {}

// Moving the vector hands over the byte arrays without relocating their contents, so pointers
// already bound in SQLite stay valid. The source is left with a null statement, which makes its
// destructor do nothing.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr))
    , statement_(std::exchange(other.statement_, nullptr))
    , home_(std::exchange(other.home_, nullptr))
    , boundText_(std::move(other.boundText_)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        // The statement held so far must go back to its own list before its pointers are
        // overwritten, or it would leak.
        release();
        connection_ = std::exchange(other.connection_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
        home_ = std::exchange(other.home_, nullptr);
        boundText_ = std::move(other.boundText_);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    release();
}

// Ends ownership: a cached statement is rewound, unbound and put back for the next prepare, and
// one without a home is finalised. boundText_ is cleared last, because SQLite may refer to those
// bytes until the bindings are gone. A second call finds a null statement and returns.
void SqliteStatement::release() noexcept {
    if (statement_ == nullptr) {
        return;
    }
    bool kept = false;
    if (home_ != nullptr) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        // Growing the list can throw for lack of memory, which must not leave a noexcept function;
        // the statement is then finalised instead of kept.
        try {
            home_->push_back(statement_);
            kept = true;
        } catch (...) {
        }
    }
    if (!kept) {
        sqlite3_finalize(statement_);
    }
    statement_ = nullptr;
    boundText_.clear();
}

void SqliteStatement::check(int result) const {
    if (result != SQLITE_OK) {
        connection_->fail(result);
    }
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    check(sqlite3_bind_null(statement_, index));
    return *this;
}

SqliteStatement& SqliteStatement::bindInt64(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    check(sqlite3_bind_double(statement_, index, value));
    return *this;
}

// SQLITE_STATIC makes SQLite keep the pointer, so the UTF-8 copy is stored first and bound from
// there. Later binds may reallocate the vector, but that only moves the QByteArray objects, not
// their character data. Binding the same index again keeps the earlier bytes too, until reset or
// release.
SqliteStatement& SqliteStatement::bind(int index, const QString& text) {
    boundText_.push_back(text.toUtf8());
    const QByteArray& utf8 = boundText_.back();
    check(sqlite3_bind_text64(statement_, index, utf8.constData(),
                              static_cast<sqlite3_uint64>(utf8.size()), SQLITE_STATIC,
                              SQLITE_UTF8));
    return *this;
}

// The caller's buffer may not outlive the call, so SQLite takes its own copy. The length of -1
// reads up to the terminating zero, and a null pointer binds NULL.
SqliteStatement& SqliteStatement::bind(int index, const char* utf8Text) {
    if (utf8Text == nullptr) {
        return bindNull(index);
    }
    check(sqlite3_bind_text(statement_, index, utf8Text, -1, SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const QByteArray& blob) {
    boundText_.push_back(blob);
    const QByteArray& kept = boundText_.back();
    // A zero-length blob stays a blob, not NULL.
    check(sqlite3_bind_blob64(statement_, index, kept.isEmpty() ? "" : kept.constData(),
                              static_cast<sqlite3_uint64>(kept.size()), SQLITE_STATIC));
    return *this;
}

// Anything other than a row or completion throws, including a busy or locked database. fail does
// not return, so no value is needed after it.
bool SqliteStatement::step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    connection_->fail(result);
}

void SqliteStatement::run() {
    while (step()) {
    }
}

// The result of sqlite3_reset is ignored because it repeats the error of the last step, which step
// has already thrown. Bindings are cleared before the bytes they point to.
void SqliteStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    boundText_.clear();
}

int SqliteStatement::columnCount() const {
    return sqlite3_column_count(statement_);
}

QString SqliteStatement::columnName(int column) const {
    return QString::fromUtf8(sqlite3_column_name(statement_, column));
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::columnInt64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::columnDouble(int column) const {
    return sqlite3_column_double(statement_, column);
}

QString SqliteStatement::columnText(int column) const {
    // The text must be fetched before its size: the fetch may convert the value to UTF-8, and the
    // byte count has to describe the converted form. A NULL column gives a null QString.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? QString() : QString::fromUtf8(data, size);
}

std::string_view SqliteStatement::columnUtf8(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? std::string_view() : std::string_view(data, std::size_t(size));
}

// SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back
// empty here; isNull tells them apart.
QByteArray SqliteStatement::columnBlob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? QByteArray() : QByteArray(data, size);
}

std::optional<std::int64_t> SqliteStatement::columnOptionalInt64(int column) const {
    return isNull(column) ? std::nullopt : std::optional<std::int64_t>(columnInt64(column));
}

// NULL is tested before the text is read, since the column type is no longer defined after a
// conversion. An empty string therefore stays a value.
std::optional<QString> SqliteStatement::columnOptionalText(int column) const {
    return isNull(column) ? std::nullopt : std::optional<QString>(columnText(column));
}

// ---- SqliteConnection ----

SqliteConnection::SqliteConnection(const QString& path, Mode mode)
    : fileName_(path) {
    // NOMUTEX drops SQLite's per-connection locking, which is why a connection must stay with one
    // thread at a time.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (mode) {
    case Mode::readWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case Mode::readWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::readOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    const int result = sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr);
    // A failed open usually still yields a handle. The message is copied from it before it is
    // closed, and the close happens here because the destructor does not run when a constructor
    // throws.
    if (result != SQLITE_OK) {
        const QString message = db_ != nullptr ? QString::fromUtf8(sqlite3_errmsg(db_))
                                               : QString::fromUtf8(sqlite3_errstr(result));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseException(result, message, fileName_);
    }
    sqlite3_extended_result_codes(db_, 1);
}

SqliteConnection::~SqliteConnection() {
    states_.clear(); // they may still use the connection
    for (auto& [text, idle] : cache_) {
        for (sqlite3_stmt* statement : idle) {
            sqlite3_finalize(statement);
        }
    }
    cache_.clear();
    // close_v2 defers the close until statements still held elsewhere are finalised.
    sqlite3_close_v2(db_);
}

// Takes an idle statement for this text or compiles a new one. A statement in use is absent from
// the list, so preparing the same text twice at once gives two independent statements, and both
// return to the list later. With 128 texts cached, a 129th is compiled without a home and
// finalised after use.
SqliteStatement SqliteConnection::prepare(std::string_view sql) {
    auto found = cache_.find(sql);
    if (found == cache_.end() && cache_.size() < cacheLimit) {
        found = cache_.emplace(std::string(sql), std::vector<sqlite3_stmt*>()).first;
    }
    if (found == cache_.end()) {
        return SqliteStatement(this, compile(sql, false), nullptr);
    }
    std::vector<sqlite3_stmt*>& idle = found->second;
    if (!idle.empty()) {
        sqlite3_stmt* statement = idle.back();
        idle.pop_back();
        return SqliteStatement(this, statement, &idle);
    }
    return SqliteStatement(this, compile(sql, true), &idle);
}

sqlite3_stmt* SqliteConnection::compile(std::string_view sql, bool persistent) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int result =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                           persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement, &tail);
    if (result != SQLITE_OK) {
        fail(result);
    }
    const auto isBlank = [](std::string_view rest) {
        return rest.find_first_not_of(" \t\r\n;") == std::string_view::npos;
    };
    // SQLite compiles only the first statement and leaves tail just behind it. For "SELECT 1; "
    // the rest is blank and accepted; for "SELECT 1; SELECT 2" it is not, and the call throws. A
    // text holding only spaces or comments yields a null statement.
    const std::string_view rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
    if (statement == nullptr || !isBlank(rest)) {
        // One text, one statement: a second statement would otherwise be dropped silently.
        sqlite3_finalize(statement);
        throw DatabaseException(SQLITE_MISUSE,
                                statement == nullptr
                                    ? QStringLiteral("empty statement")
                                    : QStringLiteral("more than one statement in one text"),
                                fileName_);
    }
    return statement;
}

void SqliteConnection::exec(std::string_view sql) {
    SqliteStatement(this, compile(sql, false), nullptr).run();
}

// No transaction is opened here: when the third statement fails, the first two stay in effect
// unless the caller began a transaction.
void SqliteConnection::execAll(std::initializer_list<std::string_view> statements) {
    for (std::string_view sql : statements) {
        exec(sql);
    }
}

std::int64_t SqliteConnection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE. Other statements leave it unchanged, so
// after a CREATE TABLE it still shows the earlier count.
int SqliteConnection::changes() const {
    return sqlite3_changes(db_);
}

// SQLite switches autocommit off at BEGIN and back on at COMMIT or ROLLBACK, including a rollback
// it performs by itself after some errors.
bool SqliteConnection::inTransaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

void SqliteConnection::setBusyTimeout(int milliseconds) {
    const int result = sqlite3_busy_timeout(db_, milliseconds);
    if (result != SQLITE_OK) {
        fail(result);
    }
}

// Must run before another call on the connection, which could replace the stored error. The low
// byte holds the primary code: SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR. If
// the system error is ENOSPC, the code becomes SQLITE_FULL while the message stays SQLite's own.
void SqliteConnection::fail(int code) const {
    int extended = db_ != nullptr ? sqlite3_extended_errcode(db_) : code;
    // A write that the file system refused for want of space is a full disk, whichever call
    // of SQLite's met it.
    if (db_ != nullptr && (extended & 0xff) == SQLITE_IOERR &&
        sqlite3_system_errno(db_) == ENOSPC) {
        extended = SQLITE_FULL;
    }
    QString message = db_ != nullptr ? QString::fromUtf8(sqlite3_errmsg(db_))
                                     : QString::fromUtf8(sqlite3_errstr(code));
    // The passed code is the fallback for when the connection has no error recorded.
    throw DatabaseException(extended != 0 ? extended : code, message, fileName_);
}
