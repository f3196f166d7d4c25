#include "core/SerialQueue.h"

#include "core/Errors.h"
#include "core/Promise.h"
#include "support/Async.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Jobs that record when they start and finish, each waiting for the test to let it go.
struct Jobs {
    std::vector<int> started;
    std::vector<int> finished;
    std::vector<std::unique_ptr<Promise<int>>> gates;

    // Job n waits for gate n and answers what the gate gives; a negative value fails it.
    auto job(int n) {
        gates.push_back(std::make_unique<Promise<int>>());
        Future<int> gate = gates.back()->future();
        return [this, n, gate]() -> QCoro::Task<int> {
            started.push_back(n);
            Future<int> wait = gate;
            const int value = co_await wait;
            finished.push_back(n);
            if (value < 0) {
                throw StateError(QStringLiteral("job failed"));
            }
            co_return value;
        };
    }
    void open(int n, int value) { gates[std::size_t(n)]->set(value); }
};

} // namespace

TEST(SerialQueue, RunsJobsOneAfterAnotherInTheOrderTheyWereQueued) {
    SerialQueue queue;
    Jobs jobs;
    auto first = queue.run(jobs.job(0));
    auto second = queue.run(jobs.job(1));
    auto third = queue.run(jobs.job(2));
    EXPECT_EQ(queue.pending(), 3);
    EXPECT_EQ(jobs.started, std::vector<int>({0}));
    // A later job let go early still waits for its turn.
    jobs.open(2, 30);
    jobs.open(1, 20);
    EXPECT_EQ(jobs.started, std::vector<int>({0}));
    jobs.open(0, 10);
    EXPECT_EQ(jobs.started, std::vector<int>({0, 1, 2}));
    EXPECT_EQ(jobs.finished, std::vector<int>({0, 1, 2}));
    EXPECT_EQ(await(std::move(first)), 10);
    EXPECT_EQ(await(std::move(second)), 20);
    EXPECT_EQ(await(std::move(third)), 30);
    EXPECT_EQ(queue.pending(), 0);
}

TEST(SerialQueue, AFailingJobFailsOnlyItsOwnCompletion) {
    SerialQueue queue;
    Jobs jobs;
    auto failing = queue.run(jobs.job(0));
    auto next = queue.run(jobs.job(1));
    auto thrownAtOnce = queue.run([]() -> QCoro::Task<> {
        throw FormatException(QStringLiteral("refused"));
        co_return;
    });
    auto last = queue.run(jobs.job(2));
    jobs.open(0, -1);
    jobs.open(1, 5);
    jobs.open(2, 6);
    EXPECT_THROW(await(std::move(failing)), StateError);
    EXPECT_EQ(await(std::move(next)), 5);
    EXPECT_THROW(await(std::move(thrownAtOnce)), FormatException);
    EXPECT_EQ(await(std::move(last)), 6);
    EXPECT_EQ(jobs.finished, std::vector<int>({0, 1, 2}));
}

TEST(SerialQueue, DrainedWaitsForTheJobsQueuedBeforeItOnly) {
    SerialQueue queue;
    Jobs jobs;
    bool drained = false;
    auto first = queue.run(jobs.job(0));
    auto waiter = [&]() -> QCoro::Task<> {
        co_await queue.drained();
        drained = true;
    };
    auto wait = waiter();
    auto later = queue.run(jobs.job(1));
    EXPECT_FALSE(drained);
    jobs.open(0, -1); // a failure is not the waiter's
    EXPECT_TRUE(drained);
    EXPECT_EQ(queue.pending(), 1);
    jobs.open(1, 1);
    EXPECT_THROW(await(std::move(first)), StateError);
    EXPECT_EQ(await(std::move(later)), 1);
}

// The jobs hold the queue's state: they run to their end in order, unawaited, and the callable
// of each lives as long as its task.
TEST(SerialQueue, JobsPendingWhenTheQueueIsDestroyedStillRunInOrder) {
    auto queue = std::make_unique<SerialQueue>();
    Jobs jobs;
    std::vector<QString> seen;
    for (int n = 0; n < 3; ++n) {
        auto gated = jobs.job(n);
        const QString name = QStringLiteral("job %1").arg(n);
        queue->run([gated, name, &seen]() -> QCoro::Task<> {
            co_await gated();
            seen.push_back(name);
        });
    }
    queue.reset();
    for (int n = 0; n < 3; ++n) {
        jobs.open(n, n);
    }
    EXPECT_EQ(jobs.finished, std::vector<int>({0, 1, 2}));
    EXPECT_EQ(seen, std::vector<QString>({QStringLiteral("job 0"), QStringLiteral("job 1"),
                                          QStringLiteral("job 2")}));
}
