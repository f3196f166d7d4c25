/*
 * Checks the speaker icon's states by rendering it and by stepping a manual clock, so no test
 * waits for real time. Each view gets the one clock for both of its clock arguments, which lets a
 * test read the opacity at an exact moment and count the timers left behind. The switch for
 * animations is overridden by the fixture and must be set before a view enters the playing state.
 */
#include "voice/widgets/SpeechPlaybackIndicator.h"

#include "ui/AppTheme.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/Motion.h"

#include "support/EnglishTexts.h"
#include "support/ManualClock.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using S = SpeechPlaybackState;

class SpeechPlaybackIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback reads the fixture's flag whenever it is asked, so a test can flip it
        // midway. It holds a pointer to the fixture, so TearDown must remove it before the fixture
        // goes.
        motion::setAnimationsEnabledOverride([this] { return animate; });
    }
    void TearDown() override { motion::setAnimationsEnabledOverride({}); }

    // The most opaque pixel of the drawn speaker.
    static QColor strongest(SpeechPlaybackIndicator& view) {
        QImage image(view.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Only children are drawn, without the window background, so the image stays transparent
        // around the icon. Edge pixels are blended and fainter; the most opaque one carries the
        // speaker's own colour and opacity.
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QColor best(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > best.alpha())
                    best = image.pixelColor(x, y);
        return best;
    }

    const EnglishTexts english;
    ManualClock clock;
    bool animate = true;
};

TEST_F(SpeechPlaybackIndicatorTest, IdleIsAnOpaqueGreySpeakerWithItsLabel) {
    for (const bool dark : {false, true}) {
        // The palette is global to the process. It is set before the view is made and put back at
        // the end of each round for later tests.
        const IosPalette saved = IosColors::current();
        IosColors::setCurrent(IosColors::resolve(PaletteSkin::blue, dark));
        SpeechPlaybackIndicator view(S::idle, nullptr, clock, clock);
        EXPECT_EQ(view.size(), QSize(20, 20));
        EXPECT_FALSE(view.pulsing());
        EXPECT_DOUBLE_EQ(view.opacity(), 1);
        EXPECT_EQ(view.accessibleName(), QStringLiteral("Read reply aloud"));
        EXPECT_EQ(clock.pendingTimers(), 0u);
        const QColor drawn = strongest(view);
        // rgb() leaves alpha out, so colour and opacity are checked separately.
        EXPECT_EQ(drawn.rgb(), QColor::fromRgb(dark ? 0xAEAEB2 : 0x8E8E93).rgb()) << dark;
        EXPECT_EQ(drawn.alpha(), 255);
        IosColors::setCurrent(saved);
    }
}

TEST_F(SpeechPlaybackIndicatorTest, EachStateHasItsLabelAndLoadingShowsTheSpinner) {
    SpeechPlaybackIndicator view(S::idle, nullptr, clock, clock);
    // A child counts as visible only when its parents are shown, so the spinner checks need this.
    // The spinner exists in every state here and is merely hidden.
    view.show();
    auto* spinner = view.findChild<IosActivityIndicator*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_FALSE(spinner->isVisible());
    view.setState(S::loading);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_EQ(spinner->size(), QSize(14, 14));
    // A 14-pixel square centred in 20 pixels starts at 3 and ends at 16; both rectangles then have
    // their integer centre at 9.
    EXPECT_EQ(spinner->geometry().center(), view.rect().center());
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Generating speech…"));
    view.setState(S::playing);
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Stop reading aloud"));
}

TEST_F(SpeechPlaybackIndicatorTest, PlayingPulsesBetweenTheBoundsOnTheClock) {
    SpeechPlaybackIndicator view(S::idle, nullptr, clock, clock);
    view.setState(S::playing);
    ASSERT_TRUE(view.pulsing());
    // From the top it falls to 0.55 in 650 ms, rises back to 1 in as long, and again.
    EXPECT_NEAR(view.opacity(), 1, 1e-9);
    double lowest = 1;
    double highest = 0;
    // 2,600 ms are two full pulses of 1,300 ms. Steps of 10 ms land exactly on 650 ms, so the
    // lowest value must be reached and not just approached.
    for (int ms = 0; ms < 2600; ms += 10) {
        clock.advance(10);
        lowest = std::min(lowest, view.opacity());
        highest = std::max(highest, view.opacity());
        EXPECT_GE(view.opacity(), 0.55 - 1e-9);
        EXPECT_LE(view.opacity(), 1 + 1e-9);
    }
    EXPECT_NEAR(lowest, 0.55, 1e-9);
    EXPECT_NEAR(highest, 1, 1e-9);
    clock.advance(325); // half way down again: 2,925 ms in
    // Midway between 1 and 0.55.
    EXPECT_NEAR(view.opacity(), 0.775, 1e-9);
    const QColor accent = IosColors::current().blue;
    const QColor drawn = strongest(view);
    EXPECT_EQ(drawn.rgb(), accent.rgb());
    // The tolerance is wider because a drawn alpha has only 256 levels.
    EXPECT_NEAR(drawn.alphaF(), 0.775, 0.02);
}

TEST_F(SpeechPlaybackIndicatorTest, StoppingMidPulseIsOpaqueAtOnceAndLeavesNoTimer) {
    SpeechPlaybackIndicator view(S::playing, nullptr, clock, clock);
    clock.advance(400);
    // Makes sure the pulse is well under way; otherwise the full opacity expected after stopping
    // would prove nothing.
    ASSERT_LT(view.opacity(), 0.9);
    view.setState(S::idle);
    EXPECT_FALSE(view.pulsing());
    EXPECT_DOUBLE_EQ(view.opacity(), 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // A tick left over from the pulse would show up here as a changed opacity.
    clock.advance(1000);
    EXPECT_DOUBLE_EQ(view.opacity(), 1);
}

TEST_F(SpeechPlaybackIndicatorTest, WithoutAnimationsPlayingIsASteadyAccentSpeaker) {
    // Must precede the constructor, which already enters the playing state.
    animate = false;
    SpeechPlaybackIndicator view(S::playing, nullptr, clock, clock);
    EXPECT_FALSE(view.pulsing());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(400);
    EXPECT_DOUBLE_EQ(view.opacity(), 1);
    const QColor drawn = strongest(view);
    EXPECT_EQ(drawn.rgb(), IosColors::current().blue.rgb());
    EXPECT_EQ(drawn.alpha(), 255);
    // The setting is read at a change of state only.
    animate = true;
    clock.advance(400);
    EXPECT_FALSE(view.pulsing());
    // Passing through idle makes a fresh change to playing, at which the new setting is read.
    view.setState(S::idle);
    view.setState(S::playing);
    EXPECT_TRUE(view.pulsing());
}

// The inner block destroys the view in mid-pulse. The clock outlives it, so a timer left
// registered would be counted, and the last advance would fire it on a dead view.
TEST_F(SpeechPlaybackIndicatorTest, GoneWhilePulsingLeavesNoTimer) {
    {
        SpeechPlaybackIndicator view(S::playing, nullptr, clock, clock);
        clock.advance(100);
        EXPECT_GT(clock.pendingTimers(), 0u);
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(1000);
}

} // namespace
