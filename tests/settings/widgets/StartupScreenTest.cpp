/*
 * Drives a StartupScreen on a manual clock and checks when its artwork gives way to the home
 * widget: the fade starts once 900 ms have passed and the home has reported ready, whichever comes
 * last, and the artwork is gone 240 ms later. The fake home's factory keeps the ready callback, so
 * a test picks the moment of readiness by calling it and moves time with the clock. The home is
 * built only after initialization has ended, so neither the callback nor the widget exists before
 * that.
 */
#include "settings/widgets/StartupScreen.h"

#include "core/Promise.h"
#include "settings/widgets/AppLaunchArtwork.h"
#include "support/ManualClock.h"
#include "ui/Motion.h"

#include <QAccessible>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A home whose first load ends when the test says so.
struct FakeHome {
    // Empty until the factory has run. Calling an empty std::function throws, so a test may report
    // readiness only after the home was built.
    std::function<void()> onReady;
    // The test doesn't own the button, so a QPointer is used: it turns null when the button is
    // deleted instead of dangling.
    QPointer<QPushButton> widget;
    int built = 0;

    // The returned function captures this, so the FakeHome has to outlive every use of the
    // factory.
    HomeFactory factory() {
        return [this](std::function<void()> ready) -> QWidget* {
            ++built;
            onReady = std::move(ready);
            widget = new QPushButton(QStringLiteral("home"));
            return widget;
        };
    }
};

// An interface's children as assistive technology walks them, each checked against indexOfChild.
QList<QAccessibleInterface*> accessibleChildren(QAccessibleInterface* parent) {
    QList<QAccessibleInterface*> children;
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        EXPECT_NE(child, nullptr) << i;
        EXPECT_EQ(parent->indexOfChild(child), i);
        children.append(child);
    }
    return children;
}

// Has nothing to wait for and ends during the call itself, which is why a gate made with it is
// initialized, and its home built, as soon as makeGate returns.
QCoro::Task<> loadedAtOnce() {
    co_return;
}

class StartupGate : public testing::Test {
protected:
    void SetUp() override {
        // Forced on so the expected times don't depend on the desktop's own animation setting. The
        // override is global, so TearDown replaces it with an empty function before the next test.
        motion::setAnimationsEnabledOverride([] { return true; });
    }
    void TearDown() override { motion::setAnimationsEnabledOverride({}); }

    std::unique_ptr<StartupScreen> makeGate(StartupScreen::Initialize initialize = &loadedAtOnce) {
        // One manual clock fills both of the last two arguments, so a single advance moves
        // everything the screen takes from either.
        auto gate =
            std::make_unique<StartupScreen>(std::move(initialize), home.factory(), clock, clock);
        gate->resize(800, 600);
        return gate;
    }

    // Fixture members outlive the gates, which are locals of the test bodies, so a gate can still
    // reach the clock while it is being destroyed.
    ManualClock clock;
    FakeHome home;
};

TEST_F(StartupGate, HomeReadyEarlyFadesAt900AndIsGoneAt1140) {
    auto gate = makeGate();
    ASSERT_TRUE(gate->initialized());
    ASSERT_EQ(home.built, 1);
    EXPECT_FALSE(home.widget->isEnabled());

    clock.advance(100);
    // Readiness at 100 ms meets just one of the two conditions, so the home stays disabled and the
    // artwork opaque until 900 ms.
    home.onReady();
    EXPECT_TRUE(gate->homeReady());
    EXPECT_FALSE(gate->revealed());
    EXPECT_FALSE(home.widget->isEnabled());
    EXPECT_DOUBLE_EQ(gate->artworkOpacity(), 1.0);

    clock.advance(799); // 899 ms
    EXPECT_FALSE(gate->minTimeElapsed());
    EXPECT_DOUBLE_EQ(gate->artworkOpacity(), 1.0);
    clock.advance(1); // 900 ms: the fade starts and the home takes input
    EXPECT_TRUE(gate->minTimeElapsed());
    EXPECT_TRUE(home.widget->isEnabled());
    EXPECT_TRUE(gate->artwork()->testAttribute(Qt::WA_TransparentForMouseEvents));

    clock.advance(120); // halfway through the fade
    // On a linear 240 ms fade the tolerance of 0.08 is worth about 19 ms, so the opacity needn't
    // be refreshed on the exact millisecond.
    EXPECT_NEAR(gate->artworkOpacity(), 0.5, 0.08);
    clock.advance(119); // 1,139 ms
    EXPECT_FALSE(gate->artworkGone());
    clock.advance(1); // 1,140 ms
    EXPECT_TRUE(gate->artworkGone());
    EXPECT_EQ(gate->artwork(), nullptr);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(StartupGate, HomeReadyLateStartsTheFadeThenAndBlocksInputUntilThen) {
    auto gate = makeGate();
    gate->show();
    int clicks = 0;
    QObject::connect(home.widget, &QPushButton::clicked, [&] { ++clicks; });
    // Well past the 900 ms minimum, so the missing ready call is all that holds the fade back.
    clock.advance(1500);
    EXPECT_TRUE(gate->minTimeElapsed());
    EXPECT_FALSE(gate->revealed());
    // Neither a click nor a key reaches the inert home.
    QTest::mouseClick(home.widget, Qt::LeftButton);
    QTest::keyClick(home.widget, Qt::Key_Space);
    EXPECT_EQ(clicks, 0);
    EXPECT_DOUBLE_EQ(gate->artworkOpacity(), 1.0);

    clock.advance(500); // 2 s
    home.onReady();
    // The clock doesn't move between the ready call and these checks: the reveal happens inside
    // the call. The 240 ms then count from 2,000 ms, so the artwork is still there at 2,239 and
    // gone at 2,240.
    EXPECT_TRUE(gate->revealed());
    EXPECT_TRUE(home.widget->isEnabled());
    QTest::mouseClick(home.widget, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    clock.advance(239);
    EXPECT_FALSE(gate->artworkGone());
    clock.advance(1);
    EXPECT_TRUE(gate->artworkGone());
}

TEST_F(StartupGate, AssistiveTechnologySeesTheHomeOnlyOnceTheFadeStarts) {
    // The moments below are relative to the opening, so the test doesn't assume that the clock
    // starts at zero.
    const qint64 openedMs = clock.nowMs();
    auto gate = makeGate();
    QAccessibleInterface* gateNode = QAccessible::queryAccessibleInterface(gate.get());
    ASSERT_NE(gateNode, nullptr);
    QAccessibleInterface* homeNode = QAccessible::queryAccessibleInterface(home.widget);
    QAccessibleInterface* artworkNode = QAccessible::queryAccessibleInterface(gate->artwork());
    ASSERT_NE(artworkNode, nullptr);
    ASSERT_NE(homeNode, nullptr);
    EXPECT_EQ(homeNode->role(), QAccessible::Button); // Qt's own interfaces serve the rest
    home.onReady();

    struct Moment {
        qint64 atMs;
        bool homeListed;
    };
    // Covers both sides of the 900 ms border and ends at 1,139 ms, the last millisecond at which
    // the artwork still exists to be listed.
    for (const Moment& moment : {Moment{0, false}, Moment{899, false}, Moment{900, true},
                                 Moment{1020, true}, Moment{1139, true}}) {
        // advance takes a step, not a target, so the time already passed is subtracted: the steps
        // come to 0, 899, 1, 120 and 119 ms.
        clock.advance(openedMs + moment.atMs - clock.nowMs());
        SCOPED_TRACE(moment.atMs);
        const QList<QAccessibleInterface*> children = accessibleChildren(gateNode);
        EXPECT_TRUE(children.contains(artworkNode));
        EXPECT_EQ(children.contains(homeNode), moment.homeListed);
        // homeNode was fetched before the reveal, so this also asks about a node the parent
        // doesn't list yet; the answer has to be negative then.
        EXPECT_EQ(gateNode->indexOfChild(homeNode) >= 0, moment.homeListed);
    }
}

TEST_F(StartupGate, OnReadyTwiceDoesNothingTheSecondTime) {
    auto gate = makeGate();
    clock.advance(900);
    home.onReady();
    const std::size_t pending = clock.pendingTimers();
    clock.advance(100);
    home.onReady(); // must not restart the 240 ms timer
    // At most as many, not exactly as many, since a timer may have run out during the 100 ms.
    EXPECT_LE(clock.pendingTimers(), pending);
    // 100 + 140 = 240 ms. Had the second call restarted the timer, the artwork would stay until
    // 340 ms.
    clock.advance(140); // 240 ms after the first call
    EXPECT_TRUE(gate->artworkGone());
    home.onReady(); // after the artwork went
    EXPECT_TRUE(gate->artworkGone());
}

TEST_F(StartupGate, WithAnimationsOffTheArtworkVanishesAtOnceAndGoes240Later) {
    // Set before the gate is made, because the entrance must already stand at its end right after
    // construction.
    motion::setAnimationsEnabledOverride([] { return false; });
    auto gate = makeGate();
    EXPECT_DOUBLE_EQ(gate->artwork()->entranceProgress(), 1.0);
    home.onReady();
    clock.advance(900);
    EXPECT_DOUBLE_EQ(gate->artworkOpacity(), 0.0);
    // Invisible isn't gone: the widget lives on at opacity 0 until 1,140 ms, the same end as with
    // animations.
    EXPECT_FALSE(gate->artworkGone());
    clock.advance(240);
    EXPECT_TRUE(gate->artworkGone());
}

TEST_F(StartupGate, DestroyedBeforeItsTimersFire) {
    {
        auto gate = makeGate();
        gate->show(); // the artwork's animation ticks too
        EXPECT_GT(clock.pendingTimers(), 0u);
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // A timer callback left behind by the destroyed gate would run here.
    clock.advance(5000);

    // Also mid-fade, and with the home calling onReady after the gate went.
    auto gate = makeGate();
    home.onReady();
    // 1,000 ms after the opening is 100 ms into the fade, so the gate goes with its 240 ms still
    // running.
    clock.advance(1000);
    gate.reset();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(1000);
    home.onReady();
}

TEST_F(StartupGate, HomeIsBuiltOnlyAfterInitializeEvenWhenItFails) {
    auto promise = std::make_shared<Promise<int>>();
    auto gate = makeGate([promise]() -> QCoro::Task<> {
        co_await promise->future();
        // A failed initialization counts as finished: the gate still becomes initialized and
        // builds its home.
        throw std::runtime_error("preferences unreadable");
    });
    clock.advance(1000);
    EXPECT_TRUE(gate->minTimeElapsed());
    EXPECT_FALSE(gate->initialized());
    EXPECT_EQ(home.built, 0);
    // Settling the promise resumes the waiting coroutine within this call, so the checks below
    // need no wait.
    promise->set(1);
    EXPECT_TRUE(gate->initialized());
    EXPECT_EQ(home.built, 1);
    // Both conditions are met once the home reports: the fade starts at once.
    home.onReady();
    EXPECT_TRUE(home.widget->isEnabled());
}

TEST_F(StartupGate, InitializeFinishingAfterTheGateWentIsIgnored) {
    auto promise = std::make_shared<Promise<int>>();
    auto gate = makeGate([promise]() -> QCoro::Task<> { co_await promise->future(); });
    gate.reset();
    // Resumes an initialization whose gate is already destroyed; the home's factory must not be
    // called from there.
    promise->set(1);
    EXPECT_EQ(home.built, 0);
}

TEST_F(StartupGate, EntranceRunsOver650MsWithAnEaseOut) {
    auto gate = makeGate();
    AppLaunchArtwork* artwork = gate->artwork();
    EXPECT_DOUBLE_EQ(artwork->entranceProgress(), 0.0);
    clock.advance(325);
    EXPECT_NEAR(artwork->entranceProgress(), 1 - 0.125, 1e-9); // ease-out cubic at t = 0.5
    // The two halves of 325 ms add up to 650 ms, where progress has to reach exactly 1.
    clock.advance(325);
    EXPECT_DOUBLE_EQ(artwork->entranceProgress(), 1.0);
}

} // namespace
