#include "core/DecoderBudget.h"

#include "core/Errors.h"
#include "support/Async.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Waiters resume through queued signals; a few rounds let each one in turn take its share.
void settle() {
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST(DecoderBudget, AReservationPastTheLimitWaitsForOthersToGiveBack) {
    DecoderBudget budget(100);
    std::optional<DecoderBudget::Reservation> first = await(budget.reserve(60));
    auto second = budget.reserve(30);
    ASSERT_TRUE(second.isReady()); // fits beside the first
    auto third = budget.reserve(50);
    auto fourth = budget.reserve(5); // would fit, but comes after the third
    settle();
    EXPECT_FALSE(third.isReady());
    EXPECT_FALSE(fourth.isReady());
    EXPECT_EQ(budget.inUse(), 90);

    first.reset();
    settle();
    EXPECT_TRUE(third.isReady());
    EXPECT_TRUE(fourth.isReady());
    EXPECT_EQ(budget.inUse(), 85);
    {
        const DecoderBudget::Reservation taken = await(std::move(third));
        EXPECT_EQ(budget.inUse(), 85);
    }
    EXPECT_EQ(budget.inUse(), 35);
}

TEST(DecoderBudget, MoreThanTheWholeLimitIsRefusedAndADroppedWaiterHoldsNobodyUp) {
    DecoderBudget budget(100);
    EXPECT_THROW(await(budget.reserve(101)), AppException);
    std::optional<DecoderBudget::Reservation> held = await(budget.reserve(100));
    std::optional<QCoro::Task<DecoderBudget::Reservation>> dropped = budget.reserve(10);
    auto next = budget.reserve(20);
    settle();
    dropped.reset(); // its share is given back as soon as it gets it
    held.reset();
    settle();
    EXPECT_TRUE(next.isReady());
    EXPECT_EQ(budget.inUse(), 20);
}
