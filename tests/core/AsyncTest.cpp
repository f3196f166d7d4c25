#include "support/Async.h"
#include "core/Clock.h"
#include "core/Generation.h"
#include "core/Promise.h"
#include "core/Worker.h"
#include "support/ManualClock.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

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
    promise.reset();
    EXPECT_THROW(await(std::move(task)), StateError);
}

TEST(Worker, RunsOffTheUiThreadAndResumesOnIt) {
    QThread* uiThread = QThread::currentThread();
    auto task = [uiThread]() -> QCoro::Task<bool> {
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
    owner.reset();
    EXPECT_FALSE(second);
}

TEST(ManualClock, FiresTimersInTimeOrderAndHonoursCancellation) {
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
    // Named: a coroutine lambda's captures live in the closure, which must outlive the task.
    auto sleeper = [&]() -> QCoro::Task<> {
        co_await sleepFor(clock, 900);
        woke = true;
    };
    auto task = sleeper();
    clock.advance(899);
    EXPECT_FALSE(woke);
    clock.advance(1);
    EXPECT_TRUE(woke);
}
