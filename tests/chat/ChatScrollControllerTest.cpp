/*
 * Plays a user, a growing list and the passing of time against ChatScrollController and checks
 * where the list ends up. The controller works on a fake position and a manual clock, so a
 * scheduled jump happens when a test advances the clock and not before. The fixture's helpers move
 * the list and send the notifications in a fixed order, and the tests then read the offset, the
 * number of jumps, the following state and the return button.
 */
#include "chat/ChatScrollController.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A list's position: a jump lands within [0, max], as a real one does.
class FakePosition final : public ChatScrollPosition {
public:
    bool hasPosition() const override { return laidOut; }
    double pixels() const override { return offset; }
    double maxExtent() const override { return max; }
    void jumpTo(double pixels) override {
        // With max at 1000, a jump to 1100 lands on 1000.
        offset = std::clamp(pixels, 0.0, max);
        // Counts a jump even when the offset stays the same, so that a needless jump to the
        // present end can be noticed.
        ++jumps;
    }

    bool laidOut = true;
    double offset = 0;
    double max = 0;
    int jumps = 0;
};

class ChatScrollControllerTest : public ::testing::Test {
protected:
    void frame() { clock.advance(ChatScrollController::frameMs); }
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            frame();
        }
    }
    // Depth 0 is the chat list itself, a greater depth a scroller nested in it. The controller has
    // to answer false to each event sent here.
    void notify(ChatScrollEvent event, int depth = 0) {
        EXPECT_FALSE(controller.onScrollNotification({event, depth}));
    }
    // The user drags the list to offset.
    void dragTo(double offset) {
        // The start is told before the offset moves, and no end is sent: the drag is still open
        // when this helper returns.
        notify(ChatScrollEvent::dragStart);
        position.offset = offset;
        controller.onPositionChanged();
        notify(ChatScrollEvent::dragUpdate);
    }
    // A wheel turn that moved the list to offset.
    void wheelTo(double offset) {
        // A wheel turn has no start or end, so the list has already moved when its one
        // notification arrives.
        position.offset = offset;
        controller.onPositionChanged();
        notify(ChatScrollEvent::userMove);
    }
    // A chunk grew the content by grow and the turn asks to follow.
    void chunk(double grow) {
        // The growth is not reported through onPositionChanged(), so the list can catch up only by
        // the unforced scroll and the frame after it.
        position.max += grow;
        controller.scrollToLatest(false);
        frame();
    }

    ManualClock clock;
    FakePosition position;
    // Takes the two members above, so it has to be declared after them.
    ChatScrollController controller{position, clock};
};

TEST_F(ChatScrollControllerTest, AListGrowingOverFramesAfterAForcedScrollEndsAtItsEnd) {
    position.max = 300;
    controller.scrollToLatest(true);
    for (double max : {600.0, 900.0}) {
        // The list grows after the frame, so the jump just made falls short and a later settle
        // step has to make up for it.
        frame();
        position.max = max;
    }
    frames(ChatScrollController::settleAttempts);
    EXPECT_EQ(position.offset, 900);
    EXPECT_LE(position.jumps, ChatScrollController::settleAttempts);
    // Settling ends by itself: no timer is left once the list rests at its end.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ChatScrollControllerTest, SettlingStopsAfterFiveJumpsEvenWhileTheListKeepsGrowing) {
    position.max = 100;
    controller.scrollToLatest(true);
    for (int i = 0; i < 10; ++i) {
        frame();
        // Growing after each of the ten frames keeps the list away from its end, so that only the
        // attempt limit can stop the jumps.
        position.max += 100;
    }
    EXPECT_EQ(position.jumps, ChatScrollController::settleAttempts);
}

TEST_F(ChatScrollControllerTest, TheFirstSettleStepAlwaysJumpsAndLaterOnesOnlyWhenAway) {
    position.max = 500;
    // The list is at its end from the start. The first step jumps from 500 to 500, which the fake
    // counts, and the next two find nothing to do.
    position.offset = 500;
    controller.scrollToLatest(true);
    frames(3);
    EXPECT_EQ(position.jumps, 1);
}

TEST_F(ChatScrollControllerTest, NothingMovesBeforeTheListHasAPosition) {
    position.laidOut = false;
    position.max = 500;
    controller.scrollToLatest(true);
    frames(3);
    EXPECT_EQ(position.jumps, 0);
    EXPECT_FALSE(controller.showReturnToLatest());
}

TEST_F(ChatScrollControllerTest, ADragUpStopsFollowingAndShowsTheButtonPast160) {
    position.max = 1000;
    position.offset = 1000;
    std::vector<bool> told;
    QObject::connect(&controller, &ChatScrollController::showReturnToLatestChanged,
                     [&](bool shown) { told.push_back(shown); });
    struct Case {
        double offset;
        bool shown;
    };
    // The limit itself does not show the button: 1000 - 840 = 160 stays hidden, 1000 - 839 = 161
    // shows it. The cases share one controller, so 839 and 100 together cause a single signal.
    for (const Case& c : {Case{900, false}, Case{840, false}, Case{839, true}, Case{100, true}}) {
        dragTo(c.offset);
        EXPECT_FALSE(controller.following());
        EXPECT_TRUE(controller.userScrolling());
        EXPECT_EQ(controller.showReturnToLatest(), c.shown) << c.offset;
    }
    // The observable is told only on a change.
    EXPECT_EQ(told, std::vector<bool>{true});
}

TEST_F(ChatScrollControllerTest, ADragEndDecidesByTheTwentyPixelRule) {
    struct Case {
        double offset;
        bool follows;
    };
    // The limit counts as near: 980 is 20 from the end and follows, 979 is 21 away and does not.
    for (const Case& c : {Case{1000, true}, Case{980, true}, Case{979, false}, Case{0, false}}) {
        SCOPED_TRACE(c.offset);
        position.max = 1000;
        position.offset = 1000;
        // Turns following back on after a case that ended away from the end.
        controller.scrollToLatest(true);
        frame();
        dragTo(c.offset);
        notify(ChatScrollEvent::dragEnd);
        EXPECT_FALSE(controller.userScrolling());
        EXPECT_EQ(controller.following(), c.follows);
        // Gives a resumed follow time to jump: 980 is pulled to 1000, while 979 stays.
        frames(2);
        EXPECT_EQ(position.offset, c.follows ? 1000 : c.offset);
    }
}

TEST_F(ChatScrollControllerTest, AForcedScrollDuringADragHidesTheButtonAndFollows) {
    position.max = 1000;
    position.offset = 1000;
    dragTo(200);
    ASSERT_TRUE(controller.showReturnToLatest());
    // The state changes within this call; the jump itself waits for the frame below.
    controller.scrollToLatest(true);
    EXPECT_FALSE(controller.showReturnToLatest());
    EXPECT_TRUE(controller.following());
    EXPECT_FALSE(controller.userScrolling());
    frame();
    EXPECT_EQ(position.offset, 1000);
}

TEST_F(ChatScrollControllerTest, ChunksDuringADragNeverMoveTheList) {
    position.max = 1000;
    position.offset = 1000;
    dragTo(400);
    const int jumpsBefore = position.jumps;
    // The end moves from 1000 to 1250 while the list stays at 400.
    for (int i = 0; i < 5; ++i) {
        chunk(50);
    }
    EXPECT_EQ(position.jumps, jumpsBefore);
    EXPECT_EQ(position.offset, 400);
    EXPECT_TRUE(controller.showReturnToLatest());
}

TEST_F(ChatScrollControllerTest, ADragCancelsASettleAlreadyScheduled) {
    position.max = 1000;
    controller.scrollToLatest(true);
    // No frame has passed since the forced scroll, so its first jump is still waiting when the
    // drag starts.
    dragTo(0);
    frames(3);
    EXPECT_EQ(position.jumps, 0);
}

TEST_F(ChatScrollControllerTest, NestedScrollingNeverStopsFollowing) {
    position.max = 1000;
    position.offset = 1000;
    for (ChatScrollEvent event :
         {ChatScrollEvent::dragStart, ChatScrollEvent::dragUpdate, ChatScrollEvent::userMove}) {
        notify(event, 1);
    }
    EXPECT_TRUE(controller.following());
    chunk(100);
    EXPECT_EQ(position.offset, 1100);
}

TEST_F(ChatScrollControllerTest, StopFollowingLeavesTheListWhereItIs) {
    position.max = 1000;
    controller.scrollToLatest(true);
    // Drops the jump that is already scheduled, and the unforced scroll in chunk() then has no
    // effect either.
    controller.stopFollowing();
    frames(3);
    chunk(100);
    EXPECT_EQ(position.jumps, 0);
    EXPECT_FALSE(controller.following());
}

TEST_F(ChatScrollControllerTest, ASettleScheduledBeforeDisposeDoesNothing) {
    position.max = 1000;
    controller.scrollToLatest(true);
    position.offset = 0;
    controller.scrollToLatest(false);
    // Both a forced and an unforced scroll have been asked for by now. After dispose() neither may
    // jump, nor may the forced one asked for below.
    controller.dispose();
    frames(3);
    EXPECT_EQ(position.jumps, 0);
    EXPECT_FALSE(controller.showReturnToLatest());
    controller.scrollToLatest(true);
    frames(3);
    EXPECT_EQ(position.jumps, 0);
}

TEST_F(ChatScrollControllerTest, AResizeDuringAStreamKeepsFollowing) {
    position.max = 1000;
    controller.scrollToLatest(true);
    frame();
    chunk(40);
    // The window narrowed: the text wraps into more lines, the offset stays.
    position.max = 1600;
    // The end is now far below the offset, but no user event came with the change, so it must not
    // pass for scrolling away.
    controller.onPositionChanged();
    controller.scrollToLatest(false);
    frames(2);
    EXPECT_EQ(position.offset, 1600);
    EXPECT_FALSE(controller.showReturnToLatest());
}

// Wheel turns, paging keys and scroll-bar clicks: moving away from the end stops following like
// a drag, and after 150 ms of rest the twenty-pixel rule decides.
TEST_F(ChatScrollControllerTest, WheelScrollingAwayStopsFollowingUntilItRestsNearTheEnd) {
    struct Case {
        const char* name;
        std::vector<double> offsets; // each wheel turn's landing offset
        bool follows;
    };
    const std::vector<Case> cases = {
        {"up and stays", {900, 700}, false},
        {"up and back within 20", {900, 985}, true},
        {"up and back to the end", {880, 1000}, true},
        {"just under the limit", {979}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        position.max = 1000;
        position.offset = 1000;
        controller.scrollToLatest(true);
        frame();
        for (double offset : c.offsets) {
            wheelTo(offset);
            EXPECT_FALSE(controller.following());
            // The frame inside chunk() adds frameMs, which makes idleMs - 1 since the wheel turn:
            // one millisecond short of the rest that decides. Even a turn that lands on 1000 is
            // therefore not following yet.
            clock.advance(ChatScrollController::idleMs - ChatScrollController::frameMs - 1);
            // Chunks meanwhile never pull the list back.
            chunk(0);
            EXPECT_EQ(position.offset, offset);
        }
        // Now the rest is complete and the last offset decides: 985 is 15 from the end and
        // follows, 979 is 21 away and does not.
        clock.advance(ChatScrollController::idleMs);
        EXPECT_EQ(controller.following(), c.follows);
        EXPECT_FALSE(controller.userScrolling());
        chunk(100);
        frames(2);
        if (c.follows) {
            EXPECT_EQ(position.offset, 1100);
        } else {
            EXPECT_EQ(position.offset, c.offsets.back());
        }
    }
}

TEST_F(ChatScrollControllerTest, AWheelTurnAtTheEndWhileFollowingChangesNothing) {
    position.max = 1000;
    position.offset = 1000;
    // The list was following and is still at its end, so no wheel episode begins and there is no
    // rest to wait for.
    wheelTo(1000);
    EXPECT_TRUE(controller.following());
    EXPECT_FALSE(controller.userScrolling());
}

TEST_F(ChatScrollControllerTest, AForcedScrollEndsAWheelEpisode) {
    position.max = 1000;
    position.offset = 1000;
    wheelTo(300);
    controller.scrollToLatest(true);
    frame();
    EXPECT_EQ(position.offset, 1000);
    // Goes past the moment at which the wheel turn's rest would have ended; following must outlast
    // it.
    clock.advance(ChatScrollController::idleMs * 2);
    EXPECT_TRUE(controller.following());
}

} // namespace
