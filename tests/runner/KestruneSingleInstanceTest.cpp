// Two real processes of the program on one profile: the second start only has the first show
// its window and exits 0, without opening the store.
#include "support/KestruneProfile.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class KestruneSingleInstanceTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (QProcess* program : {&first, &second}) {
            KestruneProfile::stop(*program);
        }
    }

    KestruneProfile profile;
    QProcess first;
    QProcess second;
};

} // namespace

TEST_F(KestruneSingleInstanceTest, ASecondStartShowsTheFirstWindowAndExitsZero) {
    profile.start(first);
    // The first has claimed the profile once its store exists.
    ASSERT_TRUE(
        KestruneProfile::waitUntil([&] { return QFileInfo::exists(profile.databasePath()); }));

    QByteArray firstErrors;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        profile.start(second);
        ASSERT_TRUE(second.waitForFinished(KestruneProfile::deadlineMs))
            << "the second start never ended";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_FALSE(second.readAllStandardError().contains("start-up failed"));
        ASSERT_TRUE(KestruneProfile::waitUntil([&] {
            first.waitForReadyRead(20);
            firstErrors += first.readAllStandardError();
            return firstErrors.count("showing the window for another start") == round;
        })) << firstErrors.toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
    }
}
