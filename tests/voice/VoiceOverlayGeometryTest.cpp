/*
 * Pins the numbers behind the voice recording overlay: elapsed text, waveform bars, level
 * smoothing, release actions with their colours and texts, and the outlines of the touch areas.
 * The table-driven tests pass each row to a function and print the input on failure, so one bad
 * row does not hide the others. Shape checks build the expected list of path elements by hand and
 * compare it with the real path through expectElements. The last test drives a VoiceOverlayValues
 * object through its setters and counts the signals. Tests share only constants and helpers, so
 * they can run in any order.
 */
#include "voice/VoiceOverlayGeometry.h"
#include "voice/VoiceOverlayValues.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

namespace {

using voiceOverlay::waveformBars;
using A = VoiceReleaseAction;

// Stands for a broken reading. NaN fails every ordered comparison, so a NaN that leaked into a
// bar's size would also fail the EXPECT_GE checks below.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The progress at which the middle bar's wave is at its crest.
double crestOfMiddleBar() {
    // Solves 2π·p + 0.63·9 = π/2 for p, 9 being the middle of bars 0 to 18. The raw result is
    // about -0.652; subtracting its floor moves it by one whole turn to about 0.348, the same
    // point of the wave within 0 to 1.
    const double p = (std::numbers::pi / 2 - 0.63 * 9) / (2 * std::numbers::pi);
    return p - std::floor(p);
}

TEST(VoiceOverlayGeometry, ElapsedTextCountsMinutesSecondsAndTenths) {
    // Tenths are cut, not rounded: 7350 ms gives 07.3 and 59999 ms stays at 59.9 instead of
    // carrying into the next minute. Minutes run past 59 with no hours field, and negative time
    // shows as zero.
    const std::pair<qint64, const char*> cases[] = {
        {0, "00:00.0"},          {7'350, "00:07.3"}, {59'999, "00:59.9"}, {61'000, "01:01.0"},
        {6'000'000, "100:00.0"}, {-5, "00:00.0"},    {99, "00:00.0"}};
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(voiceOverlay::elapsedText(ms), QString::fromLatin1(text)) << ms;
}

TEST(VoiceOverlayGeometry, BarsOnTheWaveformCanvas) {
    const QSizeF canvas = voiceOverlay::waveformSize;
    const QList<QRectF> loud = waveformBars(canvas, crestOfMiddleBar(), 1);
    // Asserted rather than expected, because the loop and the checks after it index up to 18.
    ASSERT_EQ(loud.size(), 19);
    for (int i = 0; i < 19; ++i) {
        // On a canvas 188 wide, 19 bars of width 4 take 76 and leave 112 for the 18 gaps. Bar 18
        // therefore starts at 184 and ends exactly on the right edge.
        EXPECT_NEAR(loud[i].left(), i * (112.0 / 18 + 4), 1e-9) << i;
        EXPECT_DOUBLE_EQ(loud[i].width(), 4);
        EXPECT_NEAR(loud[i].center().y(), 22, 1e-9) << i;
    }
    EXPECT_NEAR(loud[0].left(), 0, 1e-9);
    EXPECT_NEAR(loud[18].left(), 184, 1e-9);
    // Full level at the wave's crest gives the tallest bar, 43 of the canvas's 44.
    EXPECT_NEAR(loud[9].height(), 43, 1e-9);
    // Every phase and level: the outermost bars stay low, none falls below 7 or leaves the canvas.
    for (const double level : {0.0, 0.05, 0.3, 0.6, 1.0}) {
        for (int step = 0; step < 50; ++step) {
            const QList<QRectF> bars = waveformBars(canvas, step / 50.0, level);
            ASSERT_EQ(bars.size(), 19);
            // 10.6 is 7 plus a tenth of the 36 between the lowest height, 7, and the tallest, 43.
            EXPECT_LE(bars[0].height(), 10.6 + 1e-9);
            EXPECT_LE(bars[18].height(), 10.6 + 1e-9);
            for (const QRectF& bar : bars) {
                EXPECT_GE(bar.height(), 7 - 1e-9);
                // The small margin absorbs rounding, since the last bar ends right at the edge.
                EXPECT_TRUE(
                    QRectF(QPointF(0, 0), canvas).adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(bar));
            }
        }
    }
}

TEST(VoiceOverlayGeometry, BadLevelsAndCanvasesStayInsideOrDrawNothing) {
    struct Case {
        QSizeF canvas;
        double progress;
        double level;
        bool drawn;
    };
    // Canvases narrower than 76 or lower than 7 cannot hold the normal bars, yet 50 by 44, 4 by 20
    // and 188 by 5 must still draw something that fits. A width of 3, or a zero or negative side,
    // gives an empty list.
    const Case cases[] = {
        {{188, 44}, 0.3, nan, true}, {{188, 44}, 0.3, inf, true}, {{188, 44}, 0.3, -3, true},
        {{188, 44}, 0.3, 7, true},   {{188, 44}, nan, 0.5, true}, {{50, 44}, 0.7, 1, true},
        {{4, 20}, 0.1, 1, true},     {{188, 5}, 0.2, 1, true},    {{3, 44}, 0.2, 1, false},
        {{0, 0}, 0.2, 1, false},     {{-10, 44}, 0.2, 1, false},  {{188, 0}, 0.2, 1, false},
    };
    for (const Case& c : cases) {
        const QList<QRectF> bars = waveformBars(c.canvas, c.progress, c.level);
        EXPECT_EQ(!bars.isEmpty(), c.drawn) << c.canvas.width() << "x" << c.canvas.height();
        const QRectF area = QRectF(QPointF(0, 0), c.canvas).adjusted(-1e-9, -1e-9, 1e-9, 1e-9);
        for (const QRectF& bar : bars) {
            // Only non-negative sizes are required here, not the usual 7, because a canvas 5 high
            // forces lower bars.
            EXPECT_GE(bar.width(), 0);
            EXPECT_GE(bar.height(), 0);
            EXPECT_TRUE(area.contains(bar))
                << c.canvas.width() << "x" << c.canvas.height() << " level " << c.level;
        }
    }
    // A level above 1 draws as 1, one below 0 as 0.
    EXPECT_EQ(waveformBars({188, 44}, 0.3, 7), waveformBars({188, 44}, 0.3, 1));
    EXPECT_EQ(waveformBars({188, 44}, 0.3, -3), waveformBars({188, 44}, 0.3, 0));
}

TEST(VoiceOverlayGeometry, SmoothedLevelFollowsFiniteReportsOnly) {
    struct Case {
        double previous;
        double dbfs;
        double expected;
    };
    // The new level is 0.45 of the previous plus 0.55 of the reading, which fits 1 + dbfs/55 held
    // between 0.05 and 1. So -27.5 reads as 0.5, -90 as 0.05 and 12 as 1; from 0.1, a reading of 0
    // dBFS gives 0.595. Non-finite readings return the previous level unchanged.
    const Case cases[] = {
        {0.1, -55, 0.45 * 0.1 + 0.55 * 0.05},
        {0.1, -90, 0.45 * 0.1 + 0.55 * 0.05},
        {0.1, 0, 0.45 * 0.1 + 0.55},
        {0.1, 12, 0.45 * 0.1 + 0.55},
        {0.5, -27.5, 0.45 * 0.5 + 0.55 * 0.5},
        {0.4, -inf, 0.4},
        {0.4, nan, 0.4},
        {0.4, inf, 0.4},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(voiceOverlay::smoothedLevel(c.previous, c.dbfs), c.expected, 1e-12) << c.dbfs;
}

TEST(VoiceOverlayGeometry, DistanceDecidesTheReleaseAction) {
    // The sign picks the side, negative for cancel and positive for review. The limit itself
    // counts: -60 already cancels, while -59.9 still sends.
    const std::pair<double, A> cases[] = {{-59, A::send},  {-60, A::cancel}, {-400, A::cancel},
                                          {0, A::send},    {59, A::send},    {60, A::review},
                                          {59.9, A::send}, {-59.9, A::send}};
    for (const auto& [d, action] : cases)
        EXPECT_EQ(voiceOverlay::releaseActionForDistance(d), action) << d;
}

TEST(VoiceOverlayGeometry, EachActionHasItsColourAndTexts) {
    const QColor accent = QColor::fromRgb(0x07C160);
    struct Case {
        A action;
        bool dark;
        bool contrast;
        // Written without alpha; QColor::fromRgb makes it opaque, so both sides of the comparison
        // carry the same alpha.
        QRgb colour;
    };
    // Send keeps the accent in both rows, whereas review has a different green for each mix of
    // dark and contrast.
    const Case colours[] = {
        {A::send, false, false, 0x07C160},   {A::send, true, true, 0x07C160},
        {A::cancel, false, false, 0xFF3B30}, {A::cancel, true, false, 0xFF453A},
        {A::cancel, true, true, 0xFF453A},   {A::review, false, false, 0x34C759},
        {A::review, true, false, 0x30D158},  {A::review, false, true, 0x248A3D},
        {A::review, true, true, 0x30DB5B},
    };
    for (const Case& c : colours)
        EXPECT_EQ(voiceOverlay::actionColour(c.action, accent, c.dark, c.contrast).rgb(),
                  QColor::fromRgb(c.colour).rgb())
            << int(c.action) << c.dark << c.contrast;

    EXPECT_STREQ(voiceOverlay::actionTexts(A::send).titleKey, "i18n.recording");
    EXPECT_STREQ(voiceOverlay::actionTexts(A::send).hintKey, "i18n.release_to_send");
    EXPECT_FALSE(voiceOverlay::actionTexts(A::send).hintInActionColour);
    EXPECT_STREQ(voiceOverlay::actionTexts(A::cancel).titleKey, "i18n.release_to_cancel_recording");
    EXPECT_STREQ(voiceOverlay::actionTexts(A::cancel).hintKey, "i18n.release_to_cancel");
    EXPECT_TRUE(voiceOverlay::actionTexts(A::cancel).hintInActionColour);
    EXPECT_STREQ(voiceOverlay::actionTexts(A::review).titleKey, "i18n.release_to_transcribe");
    EXPECT_STREQ(voiceOverlay::actionTexts(A::review).hintKey,
                 "i18n.review_the_transcript_before_sending");
    EXPECT_TRUE(voiceOverlay::actionTexts(A::review).hintInActionColour);
}

// One expected path element. A cubic curve takes three in a row: a CurveToElement with the first
// control point, then two CurveToDataElements with the second control point and the end.
struct PathStep {
    QPainterPath::ElementType type;
    double x;
    double y;
};

void expectElements(const QPainterPath& path, const std::vector<PathStep>& steps) {
    // A failed assert leaves only this helper, before steps could be read past its end; the
    // calling test carries on.
    ASSERT_EQ(path.elementCount(), int(steps.size()));
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        EXPECT_EQ(e.type, steps[i].type) << i;
        EXPECT_NEAR(e.x, steps[i].x, 1e-9) << i;
        EXPECT_NEAR(e.y, steps[i].y, 1e-9) << i;
    }
}

TEST(VoiceOverlayGeometry, ShapesOnA200By100Box) {
    using E = QPainterPath::ElementType;
    const QSizeF box(200, 100);
    // Qt keeps a quadratic curve as the cubic with control points two thirds of the way to
    // the quadratic's control.
    const auto third = [](double from, double control) {
        return from + 2.0 / 3 * (control - from);
    };
    // Takes start, control and end points, and returns the three elements of the equivalent cubic.
    // From (0, 30) by (76, 8) to (156, 2) the control points are about (50.67, 15.33) and (102.67,
    // 6). The start is not returned, as the previous element already ends there.
    const auto quad = [&](double fx, double fy, double cx, double cy, double tx, double ty) {
        return std::vector<PathStep>{{E::CurveToElement, third(fx, cx), third(fy, cy)},
                                     {E::CurveToDataElement, third(tx, cx), third(ty, cy)},
                                     {E::CurveToDataElement, tx, ty}};
    };
    std::vector<PathStep> left{{E::MoveToElement, 0, 30}};
    for (const PathStep& s : quad(0, 30, 76, 8, 156, 2))
        left.push_back(s);
    // These control points lie right of the 200 wide box, but the curve does not reach them:
    // halfway along, x is 198.
    left.push_back({E::CurveToElement, 208, 0});
    left.push_back({E::CurveToDataElement, 216, 66});
    left.push_back({E::CurveToDataElement, 156, 72});
    for (const PathStep& s : quad(156, 72, 72, 77, 0, 100))
        left.push_back(s);
    left.push_back({E::LineToElement, 0, 30}); // the close
    expectElements(voiceOverlay::targetPath(box, false), left);

    // The right target is the left one mirrored, with the same element order and the same y; a
    // control point at x = 208 becomes -8.
    std::vector<PathStep> right = left;
    for (PathStep& s : right)
        s.x = 200 - s.x;
    expectElements(voiceOverlay::targetPath(box, true), right);

    std::vector<PathStep> send{{E::MoveToElement, 0, 35}};
    // The control point is above the box at -18, yet the arch's top is at (35 - 36 + 35) / 4 =
    // 8.5, inside it.
    for (const PathStep& s : quad(0, 35, 100, -18, 200, 35))
        send.push_back(s);
    send.push_back({E::LineToElement, 200, 100});
    send.push_back({E::LineToElement, 0, 100});
    send.push_back({E::LineToElement, 0, 35});
    expectElements(voiceOverlay::sendAreaPath(box), send);

    // Cut off on the first whole row below the arch: the same arch, the sides shortened.
    EXPECT_DOUBLE_EQ(voiceOverlay::sendArchBase(box), 35);
    std::vector<PathStep> arch = send;
    // Elements 4 and 5 are the two bottom corners, after the move and the three arch elements; the
    // closing line still returns to 35.
    arch[4].y = 36;
    arch[5].y = 36;
    expectElements(voiceOverlay::sendAreaPath(box, 36), arch);
}

TEST(VoiceOverlayValues, StartsAtTheFirstValuesAndSignalsRealChangesOnly) {
    VoiceOverlayValues values;
    EXPECT_EQ(values.elapsedMs(), 0);
    EXPECT_DOUBLE_EQ(values.level(), 0.1);
    EXPECT_EQ(values.action(), A::send);
    // The spies count only what is emitted from here on.
    QSignalSpy elapsed(&values, &VoiceOverlayValues::elapsedMsChanged);
    QSignalSpy level(&values, &VoiceOverlayValues::levelChanged);
    QSignalSpy action(&values, &VoiceOverlayValues::actionChanged);

    values.setElapsedMs(0);
    values.setLevel(0.1);
    values.setAction(A::send);
    // NaN differs even from itself, so a plain check for a changed value would let it through; the
    // level must stay at 0.1 with no signal.
    values.setLevel(nan);
    values.setLevel(inf);
    // Counts cannot be negative, so a zero sum means that none of the three signals fired.
    EXPECT_EQ(elapsed.count() + level.count() + action.count(), 0);
    EXPECT_DOUBLE_EQ(values.level(), 0.1);

    values.setElapsedMs(100);
    values.setElapsedMs(100);
    values.setLevel(0.6);
    values.setLevel(0.6);
    values.setAction(A::cancel);
    values.setAction(A::cancel);
    values.setAction(A::review);
    EXPECT_EQ(elapsed.count(), 1);
    EXPECT_EQ(level.count(), 1);
    // Two real changes, send to cancel and cancel to review; the repeated cancel adds nothing.
    EXPECT_EQ(action.count(), 2);
    EXPECT_EQ(values.elapsedMs(), 100);
    EXPECT_DOUBLE_EQ(values.level(), 0.6);
    EXPECT_EQ(values.action(), A::review);
}

} // namespace
