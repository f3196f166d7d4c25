#include "core/Database.h"

#include "core/Logging.h"
#include "core/PostedCall.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The watch worker may hold the file briefly from a second connection.
constexpr int busyTimeoutMs = 5000;
// How long a journal switch that found the file locked pauses before it tries again.
constexpr auto journalSwitchPause = std::chrono::milliseconds(5);
// The longest a finished job of a burst waits before its coroutine is handed over.
constexpr auto batchWindow = std::chrono::microseconds(500);
// How long one drain call may resume coroutines before the event loop gets its turn.
constexpr auto drainSlice = std::chrono::milliseconds(2);
// How often a shutdown past its cap interrupts the running job again.
constexpr auto interruptRepeat = std::chrono::milliseconds(5);

int readUserVersion(SqliteConnection& connection) {
    return static_cast<int>(connection.queryInt64("PRAGMA user_version").value_or(0));
}

// How many virtual machine steps run between two looks at a cancellation: a few microseconds.
constexpr int cancellationCheckSteps = 1000;

// Whether the connection holds a transaction of its own or steps a statement that writes; such
// work is never interrupted.
bool writing(sqlite3* db) {
    if (sqlite3_get_autocommit(db) == 0) {
        return true;
    }
    for (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(db, statement)) {
        if (sqlite3_stmt_busy(statement) != 0 && sqlite3_stmt_readonly(statement) == 0) {
            return true;
        }
    }
    return false;
}

// Interrupts a cancelled read through SQLite's progress handler while it is installed.
class InterruptWhenCancelled final {
public:
    InterruptWhenCancelled(SqliteConnection& connection, const DatabaseCancellation& cancellation)
        : db_(connection.handle())
        , cancellation_(cancellation) {
        sqlite3_progress_handler(db_, cancellationCheckSteps, &InterruptWhenCancelled::check, this);
    }
    ~InterruptWhenCancelled() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
    InterruptWhenCancelled(const InterruptWhenCancelled&) = delete;
    InterruptWhenCancelled& operator=(const InterruptWhenCancelled&) = delete;

private:
    static int check(void* self) {
        const auto* watch = static_cast<const InterruptWhenCancelled*>(self);
        return watch->cancellation_.cancelled() && !writing(watch->db_) ? 1 : 0;
    }

    sqlite3* db_;
    const DatabaseCancellation& cancellation_;
};

void setCheckpointOnClose(SqliteConnection& connection, bool checkpoint) {
    sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, checkpoint ? 0 : 1,
                      nullptr);
}

// Copies the file and its write-ahead log beside it under a name with the time, before anything
// else touches them, so that what the damaged file still holds can be recovered by hand. Returns
// the copy's path; empty when the file could not be copied.
QString copyAside(const QString& path) {
    const QFileInfo info(path);
    const QString stem = info.completeBaseName() + QStringLiteral("-damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = info.dir().filePath(stem + QStringLiteral(".db"));
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral("-wal"));
         ++n) {
        target = info.dir().filePath(stem + QStringLiteral("-%1.db").arg(n));
    }
    if (!QFile::copy(path, target)) {
        qCWarning(logStore) << "the damaged database could not be copied aside";
        return {};
    }
    const QString log = path + QStringLiteral("-wal");
    if (QFileInfo::exists(log) && !QFile::copy(log, target + QStringLiteral("-wal"))) {
        qCWarning(logStore) << "the damaged database's log could not be copied aside";
    }
    return target;
}

// The damage code of a job's failure; 0 when it failed otherwise or not at all.
int damageCodeOf(const std::exception_ptr& failure) {
    if (!failure) {
        return 0;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const DatabaseException& error) {
        return isDamageCode(error.code()) ? error.code() : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

DatabaseDamagedException::DatabaseDamagedException(int code, const QString& fileName,
                                                   const QString& copyPath)
    : DatabaseException(code, QStringLiteral("database disk image is malformed"), fileName)
    , copyPath_(copyPath) {}

bool isDamageCode(int code) noexcept {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

struct Database::Core {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job*> jobs;
    bool stopping = false;
    // The shutdown cap has passed: what is still queued fails without running.
    bool closing = false;
    // The thread has closed the connection and ends.
    bool ended = false;
    std::condition_variable endedChanged;
    // The connection while a job runs on it, so that a shutdown past its cap can interrupt it.
    sqlite3* runningOn = nullptr;
    std::unique_ptr<SqliteConnection> connection;
    std::thread thread;
    QString path;
    // Set on the database thread once a job met damage; from then on no job runs.
    int damageCode = 0;
    QString damageCopy;

    // Finished jobs wait here until the owning thread resumes them, in completion order.
    std::mutex doneMutex;
    std::vector<std::coroutine_handle<>> done;
    bool scheduled = false; // a drain call is posted or running
    // The next drain request, made on the owning thread; taken under doneMutex to post it, so
    // that the hand-over goes through std primitives the thread sanitizer sees.
    std::unique_ptr<QEvent> nextDrain = PostedCall::request();
    QPointer<PostedCall> receiver;

    // Completions of a burst of queued jobs are handed over together (when the queue runs dry
    // or after a short window), so that a burst costs a few wake-ups of the owning thread
    // while a lone job is handed over at once.
    void loop() {
        std::vector<std::coroutine_handle<>> finished;
        auto batchStart = std::chrono::steady_clock::time_point();
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock lock(mutex);
                if (jobs.empty() && !finished.empty() && !closing) {
                    lock.unlock();
                    deliver(finished);
                    continue;
                }
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (closing) {
                    failQueued();
                    break;
                }
                if (jobs.empty()) {
                    break;
                }
                job = jobs.front();
                jobs.pop_front();
                runningOn = connection ? connection->handle() : nullptr;
            }
            runGuarded(*job);
            {
                const std::lock_guard lock(mutex);
                runningOn = nullptr;
            }
            const auto now = std::chrono::steady_clock::now();
            if (finished.empty()) {
                batchStart = now;
            }
            finished.push_back(job->waiter);
            if (now - batchStart >= batchWindow) {
                deliver(finished);
            }
        }
        connection.reset();
        {
            const std::lock_guard lock(mutex);
            ended = true;
        }
        endedChanged.notify_all();
    }

    // A damaged file is never written again: the first job that meets the damage has the file
    // copied aside, and it and every later job fail with the damage.
    void runGuarded(Job& job) {
        if (damageCode == 0) {
            // The open job reports its own failures (a foreign file is refused, not copied).
            const bool opened = connection != nullptr;
            Database::runOnThread(job, connection.get());
            damageCode = opened ? damageCodeOf(job.failure()) : 0;
            if (damageCode == 0) {
                return;
            }
            if (connection) {
                setCheckpointOnClose(*connection, false);
            }
            damageCopy = copyAside(path);
        }
        job.fail(std::make_exception_ptr(DatabaseDamagedException(damageCode, path, damageCopy)));
    }

    // Under the mutex. Nothing resumes the waiting coroutines any more; the outcome says why.
    void failQueued() {
        for (Job* queued : jobs) {
            queued->fail(std::make_exception_ptr(
                StateError(QStringLiteral("the database closed before the job ran"))));
        }
        jobs.clear();
    }

    // Waits for the thread to run the queue dry, for at most `cap`; past it, interrupts the
    // running job until it ends and has the rest fail.
    void shutDown(std::chrono::milliseconds cap) {
        std::unique_lock lock(mutex);
        stopping = true;
        wake.notify_one();
        if (endedChanged.wait_for(lock, cap, [this] { return ended; })) {
            return;
        }
        closing = true;
        wake.notify_one();
        while (!ended) {
            // SQLite forgets an interrupt that comes between two statements of a job: it is
            // repeated until the job has ended.
            if (runningOn != nullptr) {
                sqlite3_interrupt(runningOn);
            }
            endedChanged.wait_for(lock, interruptRepeat);
        }
    }

    void deliver(std::vector<std::coroutine_handle<>>& finished) {
        std::unique_ptr<QEvent> event;
        {
            std::lock_guard lock(doneMutex);
            done.insert(done.end(), finished.begin(), finished.end());
            if (!scheduled) {
                scheduled = true;
                event = std::move(nextDrain);
            }
        }
        finished.clear();
        if (event) {
            post(std::move(event));
        }
    }

    void post(std::unique_ptr<QEvent> event) { receiver->post(std::move(event)); }

    // Resumes the finished jobs' coroutines, including those that finish meanwhile, so that a
    // burst costs one posted event; after a while it yields to the event loop and goes on later.
    void drain() {
        std::unique_ptr<QEvent> fresh = PostedCall::request();
        const auto deadline = std::chrono::steady_clock::now() + drainSlice;
        std::vector<std::coroutine_handle<>> ready;
        for (;;) {
            {
                std::lock_guard lock(doneMutex);
                if (done.empty()) {
                    nextDrain = std::move(fresh);
                    scheduled = false;
                    return;
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    break; // still scheduled: the event posted below continues
                }
                ready.swap(done);
            }
            for (auto waiter : ready) {
                waiter.resume();
            }
            ready.clear();
        }
        post(std::move(fresh));
    }

    ~Core() {
        if (receiver) {
            receiver->deleteLater();
        }
    }
};

Database::Database(QString path, std::chrono::milliseconds shutdownCap)
    : path_(std::move(path))
    , shutdownCap_(shutdownCap)
    , core_(std::make_shared<Core>()) {
    core_->path = path_;
    core_->receiver = new PostedCall([weak = std::weak_ptr<Core>(core_)] {
        if (auto core = weak.lock()) {
            core->drain();
        }
    });
    core_->thread = std::thread([core = core_.get()] { core->loop(); });
}

Database::~Database() {
    core_->shutDown(shutdownCap_);
    if (core_->thread.joinable()) {
        core_->thread.join();
    }
}

void Database::enqueue(Core* core, Job* job) {
    {
        std::lock_guard lock(core->mutex);
        core->jobs.push_back(job);
    }
    core->wake.notify_one();
}

void Database::runOnThread(Job& job, SqliteConnection* connection) noexcept {
    const auto cancelled = [&job] { return job.cancellation && job.cancellation->cancelled(); };
    if (!cancelled()) {
        std::optional<InterruptWhenCancelled> watch;
        if (job.cancellation && connection != nullptr) {
            watch.emplace(*connection, *job.cancellation);
        }
        job.execute(connection);
    }
    if (cancelled()) {
        job.fail(std::make_exception_ptr(DatabaseCancelledException()));
    }
}

void Database::begin(SqliteConnection& connection, bool transactional) {
    if (transactional) {
        connection.prepare("BEGIN IMMEDIATE").run();
    }
}

void Database::finish(SqliteConnection& connection, bool transactional) {
    if (transactional) {
        try {
            connection.prepare("COMMIT").run();
        } catch (...) {
            abandon(connection);
            throw;
        }
    } else if (connection.inTransaction()) {
        abandon(connection);
        throw StateError(QStringLiteral("a database job left a transaction open"));
    }
}

void Database::abandon(SqliteConnection& connection) noexcept {
    // SQLite may already have rolled back by itself (a full disk, an I/O error).
    if (connection.inTransaction()) {
        sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

namespace {

// The stored version as a read-only connection sees it, with the log's index opened read-only
// too, so that not a byte of the file, its log or the index changes; none when such a look
// cannot answer (a log without its index, say).
std::optional<int> versionUntouched(const QString& path) {
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro&readonly_shm=1";
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(uri.constData(), &raw,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> handle(raw, &sqlite3_close_v2);
    if (opened != SQLITE_OK) {
        return std::nullopt;
    }
    sqlite3_busy_timeout(raw, busyTimeoutMs);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    std::optional<int> version;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        version = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    return version;
}

// Whether `PRAGMA quick_check` finds the file sound. Damage can also stop the check itself.
bool passesQuickCheck(SqliteConnection& connection) {
    try {
        return connection.queryText("PRAGMA quick_check").value_or(QString()) ==
               QLatin1String("ok");
    } catch (const DatabaseException& error) {
        if (!isDamageCode(error.code())) {
            throw;
        }
        return false;
    }
}

// Switching the journal takes the write lock from inside a read, and SQLite never waits there
// (waiting could deadlock), whatever the busy time-out. While another connection holds the
// lock (creating the same file, say), the switch is tried again until that time-out has passed.
QString switchToWal(SqliteConnection& connection) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
    for (;;) {
        try {
            return connection.queryText("PRAGMA journal_mode = WAL").value_or(QString());
        } catch (const DatabaseException& error) {
            if (error.primaryCode() != SQLITE_BUSY ||
                std::chrono::steady_clock::now() >= deadline) {
                throw;
            }
        }
        std::this_thread::sleep_for(journalSwitchPause);
    }
}

// The open sequence, run on the database thread as the first job.
void openOnThread(std::unique_ptr<SqliteConnection>& slot, const QString& path,
                  const DatabaseOpenOptions& options) {
    // A refused file keeps its write-ahead log and the log's index byte for byte; a read-write
    // connection would rebuild the index and, closing, fold the log into the file. So a file
    // with a log is looked at read-only first.
    const bool hasLog = QFileInfo::exists(path + QStringLiteral("-wal"));
    if (hasLog) {
        if (const std::optional<int> seen = versionUntouched(path);
            seen && *seen > options.version) {
            throw DatabaseVersionException(*seen, options.version, path);
        }
    }
    auto connection = std::make_unique<SqliteConnection>(path);
    // Until the version is known to be ours, closing never folds a log into the file.
    setCheckpointOnClose(*connection, !hasLog);
    connection->setBusyTimeout(busyTimeoutMs);
    if (options.onConfigure) {
        options.onConfigure(*connection);
    }

    // Read the version and the schema before anything is written, so that a newer, foreign or
    // damaged file is refused untouched (not even its journal mode changes).
    int stored = readUserVersion(*connection);
    connection->queryInt64("SELECT count(*) FROM sqlite_schema");
    if (stored > options.version) {
        throw DatabaseVersionException(stored, options.version, path);
    }
    // Damage past the first pages shows only here; such a file is never written.
    if (!passesQuickCheck(*connection)) {
        setCheckpointOnClose(*connection, false);
        throw DatabaseDamagedException(SQLITE_CORRUPT, path, copyAside(path));
    }
    setCheckpointOnClose(*connection, true);

    const QString mode = switchToWal(*connection);
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        connection->queryText("PRAGMA journal_mode = DELETE");
    }
    connection->exec("PRAGMA synchronous = FULL");

    if (stored != options.version) {
        connection->exec("BEGIN IMMEDIATE");
        try {
            // Read again under the write lock: another connection may have moved it on.
            stored = readUserVersion(*connection);
            if (stored > options.version) {
                throw DatabaseVersionException(stored, options.version, path);
            }
            if (stored == 0) {
                if (options.onCreate) {
                    options.onCreate(*connection, options.version);
                }
            } else if (stored < options.version && options.onUpgrade) {
                options.onUpgrade(*connection, stored, options.version);
            }
            if (stored != options.version) {
                // The version is our own integer, never outside input.
                connection->exec(
                    QStringLiteral("PRAGMA user_version = %1").arg(options.version).toStdString());
            }
            connection->exec("COMMIT");
        } catch (...) {
            if (connection->inTransaction()) {
                sqlite3_exec(connection->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            }
            throw;
        }
    }
    slot = std::move(connection);
}

} // namespace

// The first job of every database thread: opens the connection into the thread's slot.
class Database::OpenJob final : public Database::Job {
public:
    OpenJob(Core* core, const QString& path, const DatabaseOpenOptions& options)
        : core_(core)
        , path_(path)
        , options_(options) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        waiter = handle;
        Database::enqueue(core_, this);
    }
    void await_resume() {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

    void execute(SqliteConnection*) noexcept override {
        try {
            openOnThread(core_->connection, path_, options_);
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    void fail(std::exception_ptr error) noexcept override { error_ = std::move(error); }
    std::exception_ptr failure() const noexcept override { return error_; }

private:
    Core* core_;
    const QString& path_;
    const DatabaseOpenOptions& options_;
    std::exception_ptr error_;
};

QCoro::Task<std::unique_ptr<Database>> Database::open(QString path, DatabaseOpenOptions options) {
    std::unique_ptr<Database> database(new Database(path, options.shutdownCap));
    // Through the same queue, so the open precedes every other job of this database.
    OpenJob job(database->core_.get(), path, options);
    co_await job;
    co_return database;
}

// ---- DatabaseFactory ----

DatabaseFactory::DatabaseFactory(QString databasesPath)
    : databasesPath_(std::move(databasesPath)) {}

DatabaseFactory::~DatabaseFactory() = default;

QString DatabaseFactory::pathOf(const QString& name) const {
    return QFileInfo(name).isAbsolute() ? QDir::cleanPath(name)
                                        : QDir::cleanPath(QDir(databasesPath_).filePath(name));
}

bool DatabaseFactory::requested(const QString& name) const {
    return requested_.contains(pathOf(name));
}

QCoro::Task<Database*> DatabaseFactory::openDatabase(QString name, DatabaseOpenOptions options) {
    const QString path = pathOf(name);
    requested_.insert(path);
    Entry& entry = entries_[path];
    if (entry.database) {
        co_return entry.database.get();
    }
    // Every caller waits its turn, the one that starts the open first: the open resumes them in
    // the order they asked, and each queues its job before the next resumes, so that jobs run
    // in the order they were issued.
    Promise<Database*> promise;
    auto future = promise.future();
    entry.waiters.push_back(std::move(promise));
    if (!entry.opening) {
        entry.opening = true;
        openEntry(path, std::move(options)); // runs on by itself until it has settled the waiters
    }
    co_return co_await future;
}

void DatabaseFactory::closeAll() {
    std::erase_if(entries_, [](const auto& entry) { return !entry.second.opening; });
}

QCoro::Task<> DatabaseFactory::openEntry(QString path, DatabaseOpenOptions options) {
    std::exception_ptr failure;
    std::unique_ptr<Database> opened;
    try {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            throw DatabaseException(SQLITE_CANTOPEN,
                                    QStringLiteral("cannot create the databases folder"), path);
        }
        opened = co_await Database::open(path, std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }

    // Look the entry up again rather than keep a reference across the wait.
    Entry& settled = entries_[path];
    settled.opening = false;
    auto waiters = std::move(settled.waiters);
    settled.waiters.clear();
    Database* result = nullptr;
    if (failure) {
        entries_.erase(path);
    } else {
        settled.database = std::move(opened);
        result = settled.database.get();
    }
    for (auto& waiter : waiters) {
        if (failure) {
            waiter.setException(failure);
        } else {
            waiter.set(result);
        }
    }
}

namespace {

std::mutex installedMutex;
std::shared_ptr<DatabaseFactory> installed;

} // namespace

std::shared_ptr<DatabaseFactory> installedDatabaseFactory() {
    std::lock_guard lock(installedMutex);
    return installed;
}

void installDatabaseFactory(std::shared_ptr<DatabaseFactory> factory) {
    std::lock_guard lock(installedMutex);
    installed = std::move(factory);
}
