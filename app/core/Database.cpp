#include "core/Database.h"

#include "core/PostedCall.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The watch worker may hold the file briefly from a second connection.
constexpr int busyTimeoutMs = 5000;
// The longest a finished job of a burst waits before its coroutine is handed over.
constexpr auto batchWindow = std::chrono::microseconds(500);
// How long one drain call may resume coroutines before the event loop gets its turn.
constexpr auto drainSlice = std::chrono::milliseconds(2);

int readUserVersion(SqliteConnection& connection) {
    return static_cast<int>(connection.queryInt64("PRAGMA user_version").value_or(0));
}

} // namespace

struct Database::Core {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job*> jobs;
    bool stopping = false;
    std::unique_ptr<SqliteConnection> connection;
    std::thread thread;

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
                if (jobs.empty() && !finished.empty()) {
                    lock.unlock();
                    deliver(finished);
                    continue;
                }
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty()) {
                    break;
                }
                job = jobs.front();
                jobs.pop_front();
            }
            job->execute(connection.get());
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

Database::Database(QString path)
    : path_(std::move(path))
    , core_(std::make_shared<Core>()) {
    core_->receiver = new PostedCall([weak = std::weak_ptr<Core>(core_)] {
        if (auto core = weak.lock()) {
            core->drain();
        }
    });
    core_->thread = std::thread([core = core_.get()] { core->loop(); });
}

Database::~Database() {
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
    }
    core_->wake.notify_one();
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

// The open sequence, run on the database thread as the first job.
void openOnThread(std::unique_ptr<SqliteConnection>& slot, const QString& path,
                  const DatabaseOpenOptions& options) {
    auto connection = std::make_unique<SqliteConnection>(path);
    if (options.onConfigure) {
        options.onConfigure(*connection);
    }
    connection->setBusyTimeout(busyTimeoutMs);

    // Read the version and the schema before anything is written, so that a newer, foreign or
    // damaged file is refused untouched (not even its journal mode changes).
    int stored = readUserVersion(*connection);
    connection->queryInt64("SELECT count(*) FROM sqlite_schema");
    if (stored > options.version) {
        throw DatabaseVersionException(stored, options.version, path);
    }

    const QString mode = connection->queryText("PRAGMA journal_mode = WAL").value_or(QString());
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

private:
    Core* core_;
    const QString& path_;
    const DatabaseOpenOptions& options_;
    std::exception_ptr error_;
};

QCoro::Task<std::unique_ptr<Database>> Database::open(QString path, DatabaseOpenOptions options) {
    std::unique_ptr<Database> database(new Database(path));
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
    if (entry.opening) {
        Promise<Database*> promise;
        auto future = promise.future();
        entry.waiters.push_back(std::move(promise));
        co_return co_await future;
    }

    entry.opening = true;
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

    // The entry may have moved while this coroutine waited (std::map keeps its nodes, but look
    // it up again to stay independent of that).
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
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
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
