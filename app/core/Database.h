// The asynchronous database access layer. One connection belongs to one database thread; every
// operation and every transaction is one job of synchronous SQLite code, run first-in first-out
// on that thread, and the awaiting coroutine resumes on the thread that created the Database
// (the UI thread) with the job's result or its exception.
#pragma once

#include "core/Promise.h"
#include "core/Sqlite.h"

#include <QCoroTask>
#include <QString>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>

// How a database is opened: the configure step runs first on every connection; then, in one
// transaction, the create step (stored version 0) or the upgrade step (older stored version),
// and user_version is written. A stored version above `version` fails with
// DatabaseVersionException, and neither the file nor its write-ahead log and index change.
struct DatabaseOpenOptions {
    int version = 1;
    std::function<void(SqliteConnection&)> onConfigure;
    std::function<void(SqliteConnection&, int version)> onCreate;
    std::function<void(SqliteConnection&, int oldVersion, int newVersion)> onUpgrade;
    // How long closing waits for the jobs still queued. A quit must end even when the disk
    // stalls: past this, the running job is interrupted (its transaction rolls back) and the
    // rest fail without running.
    std::chrono::milliseconds shutdownCap = std::chrono::seconds(2);
};

// Lets a caller call off the reads it queued with it (Database::read). Copies share one state;
// cancel() may be called on any thread at any time, also after the reads ended, and stays.
class DatabaseCancellation final {
public:
    DatabaseCancellation()
        : state_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const noexcept { state_->store(true, std::memory_order_relaxed); }
    bool cancelled() const noexcept { return state_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> state_;
};

// A read that was called off: it never ran or was interrupted. Callers show nothing for it;
// it is not a failure.
class DatabaseCancelledException final : public AppException {
public:
    DatabaseCancelledException()
        : AppException(QStringLiteral("the database read was cancelled")) {}
};

// The file is damaged past its header: `PRAGMA quick_check` failed at the open, or a job met
// SQLITE_CORRUPT or SQLITE_NOTADB. From then on every job fails with this error without running,
// so nothing more is written to the file. `copyPath` names the copy of the file kept aside
// before anything else ran (empty when no copy could be made).
class DatabaseDamagedException final : public DatabaseException {
public:
    DatabaseDamagedException(int code, const QString& fileName, const QString& copyPath);
    const QString& copyPath() const noexcept { return copyPath_; }

private:
    QString copyPath_;
};

// Whether a failure says the file itself is damaged.
bool isDamageCode(int code) noexcept;

class Database {
public:
    template <typename F>
    using JobResult = std::invoke_result_t<std::decay_t<F>&, SqliteConnection&>;

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    // Runs the jobs still queued for at most the open options' shutdown cap, closes the
    // connection on its thread and joins it. Coroutines waiting on those jobs are not resumed.
    ~Database();

    // Opens (creating when missing) the file on a new database thread. On failure nothing is
    // kept open and the error is rethrown.
    static QCoro::Task<std::unique_ptr<Database>> open(QString path, DatabaseOpenOptions options);

    const QString& path() const noexcept { return path_; }

    // Runs `job(connection)` as one job. The job must not keep a transaction open.
    //
    // A job that owns anything (a lambda capturing a QString by value, say) is passed as a
    // named variable, never as a lambda written inside the co_await expression: GCC 12
    // destroys such a lambda temporary twice. The assertion below enforces it:
    //     auto job = [key](SqliteConnection& c) { return read(c, key); };
    //     co_return co_await database->run(job);
    template <typename F> QCoro::Task<JobResult<F>> run(F&& job) {
        static_assert(safeJobArgument<F>, "pass a job that owns data as a named variable");
        return runJob(std::decay_t<F>(std::forward<F>(job)), false);
    }

    // Runs the read `job(connection)` as one job that `cancellation` can call off: queued, it
    // never runs; running, SQLite stops it at its next step. Either way, and also when the
    // cancel comes as it ends, the read fails with DatabaseCancelledException. A statement
    // that writes, or an open transaction, is never interrupted.
    template <typename F>
    QCoro::Task<JobResult<F>> read(F&& job, DatabaseCancellation cancellation) {
        static_assert(safeJobArgument<F>, "pass a job that owns data as a named variable");
        return runJob(std::decay_t<F>(std::forward<F>(job)), false, std::move(cancellation));
    }

    // Runs `job(connection)` inside BEGIN IMMEDIATE ... COMMIT as one job; any exception rolls
    // everything back and reaches the awaiting coroutine. The job never awaits.
    template <typename F> QCoro::Task<JobResult<F>> transaction(F&& job) {
        static_assert(safeJobArgument<F>, "pass a job that owns data as a named variable");
        return runJob(std::decay_t<F>(std::forward<F>(job)), true);
    }

    // A temporary job is allowed only when destroying it twice is harmless.
    template <typename F>
    static constexpr bool safeJobArgument =
        std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>;

private:
    struct Core;

    // One queued job; it lives in the awaiting coroutine's frame until that coroutine resumes.
    class Job {
    public:
        virtual ~Job() = default;
        // Runs on the database thread; never throws.
        virtual void execute(SqliteConnection* connection) noexcept = 0;
        // Replaces the outcome with `error`; runs on the database thread.
        virtual void fail(std::exception_ptr error) noexcept = 0;
        // The job's failure, if it failed.
        virtual std::exception_ptr failure() const noexcept = 0;
        std::coroutine_handle<> waiter;
        std::optional<DatabaseCancellation> cancellation; // none: the job always runs
    };

    template <typename F> class Awaiter final : public Job {
    public:
        using Result = JobResult<F>;
        static_assert(!std::is_reference_v<Result>, "a job returns a value, not a reference");

        Awaiter(Core* core, F job, bool transactional,
                std::optional<DatabaseCancellation> cancelledBy)
            : core_(core)
            , job_(std::move(job))
            , transactional_(transactional) {
            cancellation = std::move(cancelledBy);
        }

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            waiter = handle;
            Database::enqueue(core_, this);
        }
        Result await_resume() {
            if (auto* error = std::get_if<std::exception_ptr>(&outcome_)) {
                std::rethrow_exception(*error);
            }
            if constexpr (!std::is_void_v<Result>) {
                return std::move(std::get<Value>(outcome_));
            }
        }

        void execute(SqliteConnection* connection) noexcept override {
            try {
                if (connection == nullptr) {
                    throw StateError(QStringLiteral("the database is not open"));
                }
                Database::begin(*connection, transactional_);
                try {
                    if constexpr (std::is_void_v<Result>) {
                        job_(*connection);
                        outcome_.template emplace<Value>();
                    } else {
                        outcome_.template emplace<Value>(job_(*connection));
                    }
                } catch (...) {
                    Database::abandon(*connection);
                    throw;
                }
                Database::finish(*connection, transactional_);
            } catch (...) {
                outcome_.template emplace<std::exception_ptr>(std::current_exception());
            }
        }

        void fail(std::exception_ptr error) noexcept override {
            outcome_.template emplace<std::exception_ptr>(std::move(error));
        }
        std::exception_ptr failure() const noexcept override {
            const auto* error = std::get_if<std::exception_ptr>(&outcome_);
            return error != nullptr ? *error : nullptr;
        }

    private:
        struct Empty {};
        using Value = std::conditional_t<std::is_void_v<Result>, Empty, Result>;

        Core* core_;
        F job_;
        bool transactional_;
        std::variant<std::monostate, Value, std::exception_ptr> outcome_;
    };

    class OpenJob;

    template <typename J>
    QCoro::Task<JobResult<J>> runJob(J job, bool transactional,
                                     std::optional<DatabaseCancellation> cancellation = {}) {
        Awaiter<J> awaiter(core_.get(), std::move(job), transactional, std::move(cancellation));
        co_return co_await awaiter;
    }

    Database(QString path, std::chrono::milliseconds shutdownCap);
    static void enqueue(Core* core, Job* job);
    static void begin(SqliteConnection& connection, bool transactional);
    static void finish(SqliteConnection& connection, bool transactional);
    static void abandon(SqliteConnection& connection) noexcept;
    // Runs `job`, or fails it when it was cancelled before or while it ran.
    static void runOnThread(Job& job, SqliteConnection* connection) noexcept;

    QString path_;
    std::chrono::milliseconds shutdownCap_;
    std::shared_ptr<Core> core_;
};

// Opens databases in one folder, each path once: concurrent opens of a path share one open, a
// later open returns the same Database, and a failed open is forgotten so the next one retries.
class DatabaseFactory {
public:
    explicit DatabaseFactory(QString databasesPath);
    ~DatabaseFactory();
    DatabaseFactory(const DatabaseFactory&) = delete;
    DatabaseFactory& operator=(const DatabaseFactory&) = delete;

    const QString& databasesPath() const noexcept { return databasesPath_; }
    // The file that openDatabase(name) opens.
    QString pathOf(const QString& name) const;
    // Whether openDatabase(name) has been called (whether or not it has finished or failed).
    bool requested(const QString& name) const;

    // `name` is a file name inside the databases folder or an absolute path. The folder is
    // created when missing. The returned Database lives as long as the factory.
    QCoro::Task<Database*> openDatabase(QString name, DatabaseOpenOptions options);
    // Closes every database it has opened, each after the jobs still queued (within its
    // shutdown cap); a later open opens the file again. An open under way is left to finish.
    void closeAll();

private:
    struct Entry {
        std::unique_ptr<Database> database;
        bool opening = false;
        std::vector<Promise<Database*>> waiters;
    };

    // Opens the entry's database and then resumes its waiters in the order they came.
    QCoro::Task<> openEntry(QString path, DatabaseOpenOptions options);

    QString databasesPath_;
    std::map<QString, Entry> entries_;
    std::set<QString> requested_;
};

// The factory installed for the application (configureDesktopSqlite in ChatStore.h installs
// it); null until installed.
std::shared_ptr<DatabaseFactory> installedDatabaseFactory();
void installDatabaseFactory(std::shared_ptr<DatabaseFactory> factory);
