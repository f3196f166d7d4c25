/*
 * Checks the coroutine helpers that the rest of the program awaits on: promises, the worker hop,
 * owner guards, launched work and the manually driven clock. Coroutines here run at once up to
 * their first suspension, so a test starts one, looks at its suspended state, then triggers the
 * event that resumes it. Outcomes are read through await(), which returns the value or rethrows
 * the failure. The launch test has no task to await, so it reads the failures from captured log
 * lines instead.
 */
#include "support/Async.h"
#include "core/Clock.h"
#include "core/Generation.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/Promise.h"
#include "core/Worker.h"
#include "support/ManualClock.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

// The future is taken by value so that it lives in the coroutine's frame while the task is
// suspended.
QCoro::Task<int> awaitPromise(Future<int> future) {
    co_return co_await future;
}

} // namespace

TEST(Promise, ResumesTheWaiterWithTheValueOrTheFailure) {
    Promise<int> promise;
    auto task = awaitPromise(promise.future());
    EXPECT_FALSE(task.isReady());
    promise.set(7);
    promise.set(8); // a second result is ignored
    EXPECT_EQ(await(std::move(task)), 7);

    Promise<int> failing;
    auto failed = awaitPromise(failing.future());
    failing.setException(std::make_exception_ptr(StateError(QStringLiteral("gone"))));
    EXPECT_THROW(await(std::move(failed)), StateError);
}

TEST(Promise, AnAbandonedPromiseFailsItsWaiter) {
    auto promise = std::make_unique<Promise<int>>();
    auto task = awaitPromise(promise->future());
    // The waiter is already suspended here, so destroying the promise has to resume it with a
    // failure; otherwise the await below would never end.
    promise.reset();
    EXPECT_THROW(await(std::move(task)), StateError);
}

TEST(Worker, RunsOffTheUiThreadAndResumesOnIt) {
    QThread* uiThread = QThread::currentThread();
    auto task = [uiThread]() -> QCoro::Task<bool> {
        // The first comparison runs inside the worker's callable, the second after co_await
        // returns, so the result is true only if both the hop away and the hop back took place.
        const bool ranElsewhere =
            co_await worker::run([uiThread] { return QThread::currentThread() != uiThread; });
        co_return ranElsewhere&& QThread::currentThread() == uiThread;
    };
    EXPECT_TRUE(await(task()));
    EXPECT_THROW(await(worker::run([]() -> int { throw FormatException(QStringLiteral("bad")); })),
                 FormatException);
}

TEST(Generation, GuardsTellWhetherTheOwnerIsStillCurrent) {
    auto owner = std::make_unique<Generation>();
    const auto first = owner->guard();
    EXPECT_TRUE(first.isCurrent());
    owner->advance();
    EXPECT_FALSE(first.isCurrent());
    const auto second = owner->guard();
    EXPECT_TRUE(second);
    // The guard is asked again after its owner is destroyed, so its answer must not depend on
    // reading the owner.
    owner.reset();
    EXPECT_FALSE(second);
}

TEST(Guard, WatchesAQObjectOwnerThatKeepsNoGeneration) {
    auto owner = std::make_unique<QObject>();
    const Guard guard(owner.get());
    EXPECT_TRUE(guard);
    owner.reset();
    EXPECT_FALSE(guard);
    EXPECT_FALSE(Guard(nullptr));
}

namespace {

// Collects what is logged while it exists.
class WarningLog final {
public:
    WarningLog() {
        // The list is static and outlives each instance, so lines from an earlier log are dropped
        // before recording begins.
        captured().clear();
        previous_ = qInstallMessageHandler(&WarningLog::record);
    }
    ~WarningLog() { qInstallMessageHandler(previous_); }
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;

    // Static because a Qt message handler is a plain function and has no instance to store into.
    static QStringList& captured() {
        static QStringList lines;
        return lines;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg) {
            captured().append(QString::fromLatin1(context.category) + u' ' + text);
        }
    }
    QtMessageHandler previous_;
};

} // namespace

// The launched work's callable lives as long as its task; a failure reaching the top is logged
// by category, operation and type, never by its text.
TEST(Launch, KeepsTheWorkUntilItEndsAndLogsAFailureWithoutItsText) {
    WarningLog log;
    Promise<int> gate;
    QString seen;
    // The lambda is a temporary that is gone after this statement while its coroutine still waits
    // on the gate, so reading name later works only if launch keeps the callable.
    launch(logChat, "draft save",
           [name = QStringLiteral("kept"), gate = gate.future(), &seen]() mutable -> QCoro::Task<> {
               co_await gate;
               seen = name;
               throw FormatException(QStringLiteral("sk-secret in a message"));
           });
    // An int carries no exception type to report, hence "unknown" in the log. The unreachable
    // co_return is what makes this lambda a coroutine, so the throw happens inside the task.
    launch(logStore, "unknown throw", []() -> QCoro::Task<> {
        throw 7;
        co_return;
    });
    EXPECT_TRUE(seen.isEmpty());
    gate.set(1);
    EXPECT_EQ(seen, QStringLiteral("kept"));
    // The store line comes first because that work failed at launch, while the chat work failed
    // only once the gate opened.
    EXPECT_EQ(WarningLog::captured(),
              QStringList({QStringLiteral("tavrine.store unknown throw failed: unknown"),
                           QStringLiteral("tavrine.chat draft save failed: FormatException")}));
}

TEST(ManualClock, FiresTimersInTimeOrderAndHonoursCancellation) {
    // Starting at 1000, the timers fall due at 1010, 1020 and 1030. Advancing by 15 reaches 1015
    // and fires the first; advancing by 100 more passes the other two, of which the cancelled one
    // stays silent.
    ManualClock clock(1000);
    std::vector<int> fired;
    auto late = clock.start(30, [&] { fired.push_back(30); });
    auto early = clock.start(10, [&] { fired.push_back(10); });
    auto cancelled = clock.start(20, [&] { fired.push_back(20); });
    cancelled.reset();
    clock.advance(15);
    EXPECT_EQ(fired, std::vector<int>({10}));
    EXPECT_EQ(clock.nowMs(), 1015);
    clock.advance(100);
    EXPECT_EQ(fired, std::vector<int>({10, 30}));
}

TEST(ManualClock, SleepResumesWhenTimeIsAdvanced) {
    ManualClock clock;
    bool woke = false;
    // Named: a coroutine lambda's captures live in the lambda, which must outlive the task.
    auto sleeper = [&]() -> QCoro::Task<> {
        co_await sleepFor(clock, 900);
        woke = true;
    };
    auto task = sleeper();
    // One millisecond short of the 900 asked for, so the next step checks that the sleep ends
    // exactly on its due time.
    clock.advance(899);
    EXPECT_FALSE(woke);
    clock.advance(1);
    EXPECT_TRUE(woke);
}
