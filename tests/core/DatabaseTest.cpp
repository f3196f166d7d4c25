/*
 * Exercises the database layer that runs SQL jobs on a thread of its own and hands results back
 * through coroutines. A DatabaseFactory opens files by name and shares what it opened; run,
 * transaction and read queue jobs on the resulting Database. The tests cover job order, rollback,
 * schema versions, cancellation and closing. Many fix the moment of an event by holding the
 * database thread or signalling from inside a job, so the order of the calls in them is part of
 * the test.
 */
#include "core/Database.h"
#include "support/Async.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The schema shared by the tests. The UNIQUE label matters: inserting the same label twice is how
// a test makes a statement fail.
DatabaseOpenOptions counterSchema(int version = 1) {
    DatabaseOpenOptions options;
    options.version = version;
    // SQLite keeps this switch per connection and not in the file, so creating the tables is not
    // the place for it.
    options.onConfigure = [](SqliteConnection& c) { c.exec("PRAGMA foreign_keys = ON"); };
    options.onCreate = [](SqliteConnection& c, int) {
        c.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, label TEXT NOT NULL UNIQUE)");
    };
    return options;
}

class DatabaseTest : public ::testing::Test {
protected:
    // Declared before factory, whose initialiser reads its path; it is also destroyed after the
    // factory, so the folder outlasts it.
    QTemporaryDir dir;
    DatabaseFactory factory{dir.filePath(QStringLiteral("databases"))};

    // The caller gets a plain pointer and must not delete it: a later open of the same name
    // returns the same object.
    Database* open(int version = 1) {
        return await(factory.openDatabase(QStringLiteral("test.db"), counterSchema(version)));
    }
};

// Issues all jobs before awaiting any, since a QCoro task starts when it is called. Every third
// job is a transaction: with a count of 4, jobs 0 and 3 are transactions and 1 and 2 plain runs.
// The results come back in the order of issue.
QCoro::Task<std::vector<int>> issueTogether(Database* database, int count) {
    std::vector<QCoro::Task<int>> tasks;
    for (int i = 0; i < count; ++i) {
        if (i % 3 == 0) {
            tasks.push_back(database->transaction([i](SqliteConnection&) { return i; }));
        } else {
            tasks.push_back(database->run([i](SqliteConnection&) { return i; }));
        }
    }
    std::vector<int> results;
    for (auto& task : tasks) {
        results.push_back(co_await std::move(task));
    }
    co_return results;
}

} // namespace

TEST_F(DatabaseTest, JobsRunOnOneOtherThreadAndResumeOnTheCallersThread) {
    Database* database = open();
    QThread* ui = QThread::currentThread();
    std::thread::id first;
    auto check = [&]() -> QCoro::Task<bool> {
        first =
            co_await database->run([](SqliteConnection&) { return std::this_thread::get_id(); });
        const auto second = co_await database->transaction(
            [](SqliteConnection&) { return std::this_thread::get_id(); });
        // Both ids must name one thread that is not the caller's, and after the two awaits the
        // coroutine itself must be back where it started.
        co_return first == second&& first != std::this_thread::get_id() &&
            QThread::currentThread() == ui;
    };
    EXPECT_TRUE(await(check()));
}

TEST_F(DatabaseTest, JobsRunFirstInFirstOutWhateverTheirKind) {
    Database* database = open();
    std::vector<int> order;
    std::mutex mutex;
    auto issue = [&]() -> QCoro::Task<std::vector<int>> {
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < 50; ++i) {
            // Runs on the database thread while the vector belongs to the test, hence the lock.
            // The vector is read only after every task has been awaited.
            auto job = [&, i](SqliteConnection&) {
                std::lock_guard lock(mutex);
                order.push_back(i);
            };
            // Odd numbers are plain runs and even ones transactions. If the two kinds waited in
            // separate queues, the recorded order would not be 0 to 49.
            tasks.push_back(i % 2 ? database->run(job) : database->transaction(job));
        }
        for (auto& task : tasks) {
            co_await std::move(task);
        }
        co_return order;
    };
    const auto seen = await(issue());
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[i], i);
    }
    const auto results = await(issueTogether(database, 30));
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(results[i], i);
    }
}

TEST_F(DatabaseTest, AFailedTransactionWritesNothingAndRethrowsItsException) {
    Database* database = open();
    await(
        database->run([](SqliteConnection& c) { c.exec("INSERT INTO items VALUES (1, 'kept')"); }));

    // A job's own exception type reaches the caller unchanged.
    EXPECT_THROW(await(database->transaction([](SqliteConnection& c) {
                     // This insert succeeds, so the exception that follows has something to undo.
                     c.exec("INSERT INTO items VALUES (2, 'dropped')");
                     throw FormatException(QStringLiteral("invalid"));
                 })),
                 FormatException);
    // So does a failing statement after an earlier one succeeded.
    EXPECT_THROW(await(database->transaction([](SqliteConnection& c) {
                     c.exec("INSERT INTO items VALUES (3, 'dropped')");
                     // The label 'kept' is taken by row 1, so the UNIQUE constraint fails this
                     // statement, and row 3 has to go with it.
                     c.exec("INSERT INTO items VALUES (4, 'kept')");
                 })),
                 DatabaseException);
    const auto labels = await(database->run([](SqliteConnection& c) {
        return c.queryText("SELECT group_concat(label, ',') FROM items ORDER BY id");
    }));
    EXPECT_EQ(labels, QStringLiteral("kept"));

    // The connection is usable after failures, and a committed transaction stays.
    await(database->transaction([](SqliteConnection& c) {
        c.exec("INSERT INTO items VALUES (5, 'second')");
        EXPECT_TRUE(c.inTransaction());
    }));
    // Rows 1 and 5 remain; rows 2, 3 and 4 belonged to failed transactions.
    EXPECT_EQ(await(database->run(
                  [](SqliteConnection& c) { return c.queryInt64("SELECT count(*) FROM items"); })),
              2);
}

TEST_F(DatabaseTest, AJobThatLeavesATransactionOpenIsRolledBackAndFails) {
    Database* database = open();
    EXPECT_THROW(await(database->run([](SqliteConnection& c) {
                     // The job itself ends without an error, so the StateError comes from the
                     // database noticing the open transaction afterwards.
                     c.exec("BEGIN");
                     c.exec("INSERT INTO items VALUES (1, 'x')");
                 })),
                 StateError);
    // The next job must find no transaction open and no row, or one careless job would affect
    // those behind it.
    EXPECT_EQ(await(database->run([](SqliteConnection& c) {
                  return std::make_pair(c.inTransaction(),
                                        c.queryInt64("SELECT count(*) FROM items").value_or(-1));
              })),
              std::make_pair(false, std::int64_t(0)));
}

TEST_F(DatabaseTest, ConcurrentOpensShareOneAndALaterOpenGetsTheSame) {
    std::atomic<int> creates = 0;
    auto options = counterSchema();
    // The original onCreate is copied into the capture before the assignment replaces it. The
    // counter is atomic because jobs run on another thread than the test.
    options.onCreate = [&creates, create = options.onCreate](SqliteConnection& c, int v) {
        ++creates;
        create(c, v);
    };
    auto both = [&]() -> QCoro::Task<std::pair<Database*, Database*>> {
        auto a = factory.openDatabase(QStringLiteral("test.db"), options);
        // The same file under its full path. Both opens are started before either is awaited, so
        // the second meets the first while it may still be under way, and a name and a path must
        // lead to one entry.
        auto b = factory.openDatabase(dir.filePath(QStringLiteral("databases/test.db")), options);
        Database* first = co_await std::move(a);
        Database* second = co_await std::move(b);
        co_return std::make_pair(first, second);
    };
    const auto [first, second] = await(both());
    EXPECT_EQ(first, second);
    EXPECT_EQ(creates.load(), 1);
    // A third open after the others have finished gets the same object, and its own options create
    // nothing anew.
    EXPECT_EQ(open(), first);
}

TEST_F(DatabaseTest, AFailedOpenIsForgottenAndTheNextOpenRetries) {
    // Version 3 on disk, version 2 requested: refused every time, with the versions named.
    {
        // A separate factory writes the version 3 file. The fixture's factory must not open it
        // here, as it would then hand out that open database instead of trying again.
        DatabaseFactory other(factory.databasesPath());
        await(other.openDatabase(QStringLiteral("test.db"), counterSchema(3)));
    }
    // The second round shows that the failed open was not kept as the answer for this file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            open(2);
            FAIL() << "a newer file was opened";
        } catch (const DatabaseVersionException& error) {
            EXPECT_EQ(error.oldVersion(), 3);
            EXPECT_EQ(error.newVersion(), 2);
            EXPECT_TRUE(
                error.message().startsWith(QStringLiteral("can't change version from 3 to 2")));
        }
    }
    // Once the cause is gone (here: the build knows version 3) the same factory opens it.
    Database* database = open(3);
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(await(database->run(
                  [](SqliteConnection& c) { return c.queryInt64("PRAGMA user_version"); })),
              3);
}

TEST_F(DatabaseTest, UpgradeRunsWithTheOldVersionInsideOneTransaction) {
    open(1);
    // A new factory stands for a later start of the program; the first one would return the
    // database it already has open at version 1.
    DatabaseFactory later(factory.databasesPath());
    auto options = counterSchema(4);
    int seenOld = 0;
    bool inTransaction = false;
    // Captures local variables by reference, which holds because the open is awaited before they
    // are read.
    options.onUpgrade = [&](SqliteConnection& c, int oldVersion, int newVersion) {
        seenOld = oldVersion;
        inTransaction = c.inTransaction();
        EXPECT_EQ(newVersion, 4);
        c.exec("ALTER TABLE items ADD COLUMN extra TEXT");
    };
    Database* database = await(later.openDatabase(QStringLiteral("test.db"), options));
    EXPECT_EQ(seenOld, 1);
    EXPECT_TRUE(inTransaction);
    // The new version is written to the file as part of the upgrade, so a later open at 4 starts
    // from there.
    EXPECT_EQ(await(database->run(
                  [](SqliteConnection& c) { return c.queryInt64("PRAGMA user_version"); })),
              4);
}

namespace {

// A job that holds the database thread until `release` is set.
auto holdThread(std::shared_future<void> release) {
    // The job carries its own copy of the shared future, so the caller's copy may go away while
    // the job waits.
    return [release](SqliteConnection&) { release.wait(); };
}

// The recursion has no bound, so count(*) never gets to deliver its row. Only an interrupt ends
// it.
constexpr std::string_view endlessCount =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n";

} // namespace

TEST_F(DatabaseTest, ACancelledQueuedReadNeverRunsAndTheJobBehindItRunsNext) {
    Database* database = open();
    std::promise<void> release;
    auto hold = holdThread(release.get_future().share());
    std::vector<int> order;
    auto read = [&order](SqliteConnection&) {
        order.push_back(1);
        return 1;
    };
    auto behind = [&order](SqliteConnection&) {
        order.push_back(2);
        return 2;
    };
    DatabaseCancellation cancellation;
    // Occupies the database thread, so that the read behind it is certain to be queued and not
    // running.
    auto held = database->run(hold);
    auto cancelled = database->read(read, cancellation);
    auto next = database->run(behind);
    // Must come before the release; the other way round the read could start before it is
    // cancelled.
    cancellation.cancel();
    release.set_value();
    await(std::move(held));
    EXPECT_THROW(await(std::move(cancelled)), DatabaseCancelledException);
    EXPECT_EQ(await(std::move(next)), 2);
    // The read's body never ran: it would have put a 1 in front.
    EXPECT_EQ(order, std::vector<int>{2});
}

TEST_F(DatabaseTest, ACancelledRunningReadIsInterruptedAndAnUncancelledOneEnds) {
    Database* database = open();
    DatabaseCancellation cancellation;
    // Without the interrupt this statement never ends.
    auto endless = [cancellation](SqliteConnection& c) {
        // Cancelling from inside the job makes sure that the read is already running. The captured
        // copy shares its state with the token passed to read.
        cancellation.cancel();
        return c.queryInt64(endlessCount);
    };
    auto interrupted = database->read(endless, cancellation);
    EXPECT_THROW(await(std::move(interrupted)), DatabaseCancelledException);

    auto count = [](SqliteConnection& c) {
        return c.queryInt64("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                            "WHERE x < 50000) SELECT count(*) FROM n");
    };
    // A fresh token that nobody cancels, so this read runs to its end under the same handling.
    auto finished = database->read(count, DatabaseCancellation());
    EXPECT_EQ(await(std::move(finished)), 50000);
    // The handler is gone with the read: a plain job is never interrupted afterwards.
    EXPECT_EQ(await(database->run(count)), 50000);
}

TEST_F(DatabaseTest, AWriteInsideACancelledReadIsNeverInterrupted) {
    Database* database = open();
    DatabaseCancellation cancellation;
    // The cancellation arrives before the insert starts. The caller still gets
    // DatabaseCancelledException, yet all 20000 rows are there afterwards: the exception does not
    // mean that nothing was written.
    auto write = [cancellation](SqliteConnection& c) {
        cancellation.cancel();
        c.exec("INSERT INTO items (label) SELECT 'item' || x FROM (WITH RECURSIVE n(x) AS "
               "(SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000) SELECT x FROM n)");
    };
    auto written = database->read(write, cancellation);
    EXPECT_THROW(await(std::move(written)), DatabaseCancelledException);
    auto count = [](SqliteConnection& c) { return c.queryInt64("SELECT count(*) FROM items"); };
    EXPECT_EQ(await(database->run(count)), 20000);
}

TEST_F(DatabaseTest, ClosingRunsWhatIsQueuedWithinItsCapAndDropsTheRestWhole) {
    struct Case {
        const char* name;
        std::chrono::milliseconds cap;
        // A job that never ends by itself runs when the store closes.
        bool endlessJob;
        // The labels expected in the file after closing and reopening, in the order of their ids.
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"every queued job runs",
         std::chrono::seconds(2),
         false,
         {"before", "behind 1", "behind 2"}},
        {"past the cap the running job rolls back and the rest never run",
         std::chrono::milliseconds(0),
         true,
         {"before"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("closing.db"));
        DatabaseOpenOptions options = counterSchema();
        options.shutdownCap = c.cap;
        // Opened without a factory so that the test owns the database and decides when it closes.
        std::unique_ptr<Database> database = await(Database::open(path, options));
        auto insert = [](std::string label) {
            // Takes the label by value because the job runs after insert has returned.
            return [label](SqliteConnection& connection) {
                connection.execute("INSERT INTO items (label) VALUES (?)",
                                   QString::fromStdString(label));
            };
        };
        auto before = insert("before");
        await(database->transaction(before));

        std::promise<void> started;
        auto endless = [&started](SqliteConnection& connection) {
            connection.exec("INSERT INTO items (label) VALUES ('endless')");
            // Signalled after the insert, so that the rollback has a row to remove.
            started.set_value();
            (void)connection.queryInt64(endlessCount);
        };
        std::optional<QCoro::Task<>> running;
        if (c.endlessJob) {
            running.emplace(database->transaction(endless));
            // Without this wait the endless job might still be queued when the store closes, and
            // the test would not cover a running one.
            started.get_future().wait();
        }
        auto first = insert("behind 1");
        auto second = insert("behind 2");
        // Nobody awaits these tasks, as in the second case they never run. The outcome is read
        // from the reopened file instead.
        std::vector<QCoro::Task<>> queued;
        queued.push_back(database->transaction(first));
        queued.push_back(database->run(second));
        // Closing happens here. With a cap of 2 seconds both queued jobs finish first; with a cap
        // of 0 the endless job is cut off, its row is rolled back and neither job behind it leaves
        // a label.
        database.reset();

        DatabaseOpenOptions again = counterSchema();
        std::unique_ptr<Database> reopened = await(Database::open(path, again));
        auto labels = [](SqliteConnection& connection) {
            std::vector<std::string> found;
            SqliteStatement statement = connection.prepare("SELECT label FROM items ORDER BY id");
            while (statement.step()) {
                found.push_back(statement.columnText(0).toStdString());
            }
            return found;
        };
        EXPECT_EQ(await(reopened->run(labels)), c.stored);
        auto check = [](SqliteConnection& connection) {
            // SQLite answers with the single text "ok" when it finds no damage; a missing answer
            // becomes an empty string and fails the comparison.
            return connection.queryText("PRAGMA integrity_check").value_or(QString());
        };
        EXPECT_EQ(await(reopened->run(check)), QStringLiteral("ok"));
    }
}
