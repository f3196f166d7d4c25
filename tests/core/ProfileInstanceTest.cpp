#include "core/ProfileInstance.h"

#include "core/Launch.h"
#include "core/Logging.h"
#include "support/ManualClock.h"
#include "support/SpinUntil.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

class ProfileInstanceTest : public ::testing::Test {
protected:
    std::unique_ptr<ProfileInstance> instance() {
        return std::make_unique<ProfileInstance>(profile.path(), runtime.path(), clock);
    }
    // Starts the claim; its outcome lands in `result` once it ends.
    void startClaim(ProfileInstance& claimer, std::optional<ProfileInstance::Claim>& result) {
        launch(logSettings, "profile claim", [&claimer, &result]() -> QCoro::Task<> {
            auto claiming = claimer.claim();
            result = co_await std::move(claiming);
        });
    }

    QTemporaryDir profile;
    QTemporaryDir runtime;
    ManualClock clock;
};

} // namespace

TEST_F(ProfileInstanceTest, ALaterStartHasTheHolderShowItsWindowAndEnds) {
    auto first = instance();
    std::optional<ProfileInstance::Claim> firstClaim;
    startClaim(*first, firstClaim);
    ASSERT_EQ(firstClaim, ProfileInstance::Claim::owner);
    int shown = 0;
    QObject::connect(first.get(), &ProfileInstance::showRequested, [&shown] { ++shown; });

    for (int start = 1; start <= 2; ++start) {
        auto later = instance();
        std::optional<ProfileInstance::Claim> laterClaim;
        startClaim(*later, laterClaim);
        ASSERT_TRUE(spinUntil([&] { return laterClaim.has_value(); }));
        EXPECT_EQ(laterClaim, ProfileInstance::Claim::shownThere);
        EXPECT_EQ(shown, start);
    }
}

// The lock's holder runs but never answers, as a hung process would: after the wait the later
// start takes the profile and answers the next one itself.
TEST_F(ProfileInstanceTest, AHolderThatDoesNotAnswerInTimeIsTakenOver) {
    auto probe = instance();
    QLockFile held(probe->lockPath());
    ASSERT_TRUE(held.tryLock(0));
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(probe->socketPath()));
    probe.reset();

    auto later = instance();
    std::optional<ProfileInstance::Claim> claim;
    startClaim(*later, claim);
    ASSERT_TRUE(spinUntil([&] { return silent.hasPendingConnections(); }));
    clock.advance(ProfileInstance::answerTimeoutMs - 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(claim.has_value());
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return claim.has_value(); }));
    EXPECT_EQ(claim, ProfileInstance::Claim::owner);

    auto next = instance();
    std::optional<ProfileInstance::Claim> nextClaim;
    startClaim(*next, nextClaim);
    ASSERT_TRUE(spinUntil([&] { return nextClaim.has_value(); }));
    EXPECT_EQ(nextClaim, ProfileInstance::Claim::shownThere);
}

// A lock left by a process that has gone is stale by the lock's own rules: no wait at all.
TEST_F(ProfileInstanceTest, ALockLeftByAGoneProcessIsTakenAtOnce) {
    auto later = instance();
    {
        QFile lock(later->lockPath());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("2147483646\nkestrune\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    std::optional<ProfileInstance::Claim> claim;
    startClaim(*later, claim);
    EXPECT_EQ(claim, ProfileInstance::Claim::owner);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}
