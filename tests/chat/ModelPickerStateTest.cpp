/*
 * Follows the picker's list, fetch time and error through a refresh that succeeds, fails or
 * outlives the page. The refresh callback hands out an answer that the test holds back, so the
 * loading state can be seen before the test settles it. A manual clock makes the new fetch time
 * exact.
 */
#include "chat/ModelPickerState.h"

#include "api/ApiException.h"

#include "support/HeldAnswers.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace {

class ModelPickerStateTest : public ::testing::Test {
protected:
    // Replaces the previous picker, so a reference from an earlier call is no longer valid.
    // Without withRefresh the callback stays empty, and canRefresh() is false.
    ModelPickerState& picker(bool withRefresh = true) {
        ModelListRefresh refresh;
        if (withRefresh) {
            refresh = [this] {
                ++refreshes;
                return answers.next();
            };
        }
        state =
            std::make_unique<ModelPickerState>(QStringList{"a", "b"}, refresh, fetchedAt, clock);
        return *state;
    }

    HeldAnswers<QStringList> answers;
    ManualClock clock{1'800'000'000'000};
    // Differs from the clock's time, so a kept fetch time can be told from a renewed one.
    const QDateTime fetchedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    int refreshes = 0;
    // Declared last and so destroyed first, while the members its callback reaches through this
    // still exist.
    std::unique_ptr<ModelPickerState> state;
};

TEST_F(ModelPickerStateTest, ASuccessfulRefreshReplacesTheListAndItsTime) {
    ModelPickerState& p = picker();
    p.refresh();
    EXPECT_TRUE(p.loading());
    p.refresh(); // ignored while one runs
    EXPECT_EQ(refreshes, 1);
    answers.answer({"c"});
    EXPECT_FALSE(p.loading());
    EXPECT_EQ(p.models(), QStringList{"c"});
    EXPECT_EQ(p.fetchedAt(), QDateTime::fromMSecsSinceEpoch(clock.nowMs()));
    EXPECT_EQ(p.error(), std::nullopt);
}

TEST_F(ModelPickerStateTest, AFailedRefreshKeepsTheListAndItsTime) {
    struct Case {
        const char* what;
        std::function<void(HeldAnswers<QStringList>&)> settle;
        QString error;
    };
    // An answer without ids counts as a failure, so it must not empty the list.
    const std::vector<Case> cases = {
        {"no ids", [](auto& a) { a.answer({}); }, "i18n.the_service_returned_no_usable"},
        {"service error",
         [](auto& a) { a.fail(ApiException(QStringLiteral("HTTP 500"), ApiErrorKind::network)); },
         "HTTP 500"},
        {"other failure", [](auto& a) { a.fail(std::runtime_error("x")); },
         "i18n.model_list_unavailable"},
    };
    for (const Case& c : cases) {
        ModelPickerState& p = picker();
        p.refresh();
        c.settle(answers);
        EXPECT_FALSE(p.loading()) << c.what;
        EXPECT_EQ(p.models(), (QStringList{"a", "b"})) << c.what;
        EXPECT_EQ(p.fetchedAt(), fetchedAt) << c.what;
        EXPECT_EQ(p.error(), c.error) << c.what;
        // The next success clears it.
        p.refresh();
        // The error goes when the next refresh starts, before its answer is in.
        EXPECT_EQ(p.error(), std::nullopt) << c.what;
        answers.answer({"z"});
        EXPECT_EQ(p.models(), QStringList{"z"}) << c.what;
    }
}

TEST_F(ModelPickerStateTest, WithoutARefreshThereIsNone) {
    ModelPickerState& p = picker(false);
    EXPECT_FALSE(p.canRefresh());
    p.refresh();
    EXPECT_FALSE(p.loading());
}

TEST_F(ModelPickerStateTest, ARefreshEndingAfterThePageIsGoneTouchesNothing) {
    picker().refresh();
    // The picker goes while its refresh is still waiting; the answer below then arrives with
    // nobody to take it.
    state.reset();
    answers.answer({"late"});
    EXPECT_EQ(answers.waiting(), 0u);
}

} // namespace
