/*
 * Checks the recording overlay's look, motion, repainting, input handling and layout over a small
 * page. A test changes the shared values object, moves the manual clock or the theme, and then
 * reads the overlay's getters, its parts found by object name, or pixels of the grabbed window.
 * The fixture shows the page first and open() lays the overlay over it, so a test that needs
 * animations off sets the flag before open(). The last test leaves the window out and checks the
 * painter and the clippers by themselves.
 */
#include "voice/widgets/VoiceRecordingOverlay.h"

#include "ui/AppTheme.h"
#include "ui/IosColors.h"
#include "ui/Motion.h"
#include "voice/widgets/SendAreaClipper.h"
#include "voice/widgets/VoiceTargetClipper.h"
#include "voice/widgets/WaveformPainter.h"

#include "support/EnglishTexts.h"
#include "support/FakeSystemAppearance.h"
#include "support/ManualClock.h"
#include "support/widgets/PaintCount.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using A = VoiceReleaseAction;

// A stand-in page: a button, a text field with the focus and an area that counts the wheel.
class OverlayStandInPage final : public QWidget {
public:
    OverlayStandInPage() {
        auto* column = new QVBoxLayout(this);
        button = new QPushButton(QStringLiteral("Below"));
        field = new QLineEdit;
        column->addWidget(button, 1);
        column->addWidget(field);
        connect(button, &QPushButton::pressed, [this] { ++presses; });
    }
    QPushButton* button;
    QLineEdit* field;
    int presses = 0;
    int wheels = 0;

protected:
    // Counts a wheel turn that reaches the page. Accepting it keeps Qt from passing it on to the
    // parent.
    void wheelEvent(QWheelEvent* event) override {
        ++wheels;
        event->accept();
    }
};

// Holds a shown window with the page in it, and the values and clock that the overlay is built
// from. The overlay is not made in SetUp, so a test can first change the window's size or switch
// animations off.
class VoiceRecordingOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = IosColors::current();
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, false));
        // The lambda reads the flag at each call, so a test can switch animations off after SetUp.
        // It holds a pointer to the fixture, which is why TearDown has to replace it.
        motion::setAnimationsEnabledOverride([this] { return animate; });
        window.resize(1280, 800);
        page = new OverlayStandInPage;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Gives the field the focus before an overlay exists, so a test can tell whether opening
        // one takes it away.
        page->field->setFocus();
    }
    void TearDown() override {
        // The overlay goes first, while its window, values and clock still live and before the
        // theme changes under it.
        overlay.reset();
        motion::setAnimationsEnabledOverride({});
        applyAppTheme(saved);
        qApp->setStyleSheet(QString());
    }

    // Builds the overlay on the fixture's values and runs the event loop once, so that layout and
    // the first paint are over when a test starts to measure or count. part() and the helpers that
    // use it need this call first.
    VoiceRecordingOverlay& open() {
        overlay = std::make_unique<VoiceRecordingOverlay>(values, &window, clock, clock);
        overlay->show();
        QApplication::processEvents();
        return *overlay;
    }
    QWidget* part(const char* name) const {
        return overlay->findChild<QWidget*>(QString::fromLatin1(name));
    }
    // Maps a point of the widget to the window, whose grab the image must be. Fractions are
    // rounded: (452.2, 35) in the band reads column 452.
    QColor pixel(const QImage& image, const QWidget* widget, QPointF at) const {
        return image.pixelColor(widget->mapTo(&window, at.toPoint()));
    }
    // The band's target boxes as the band paints them: each half, inset from the sides.
    QPointF insideTarget(bool right) const {
        // Gives a point in the band's own coordinates. With a width of 1280, half is 640 and 626
        // remains after the inset of 14: the left point is 14 + 0.7 * 626 = 452.2, the right one
        // 640 + 0.3 * 626 = 827.8. The two mirror each other, both 35 below the band's top.
        const QWidget* band = part("voice-overlay-band");
        const qreal half = band->width() / 2.0;
        const qreal x = right ? half + 0.3 * (half - 14) : 14 + 0.7 * (half - 14);
        return {x, 0.35 * 100};
    }

    IosPalette saved;
    FakeSystemAppearance appearance;
    const EnglishTexts english;
    ManualClock clock;
    bool animate = true;
    QWidget window;
    OverlayStandInPage* page = nullptr;
    VoiceOverlayValues values;
    // Declared last, so it is destroyed before the values, window and clock above even if TearDown
    // did not run.
    std::unique_ptr<VoiceRecordingOverlay> overlay;
};

TEST_F(VoiceRecordingOverlayTest, EachActionShowsItsColourIconTextsAndTarget) {
    animate = false; // each look at once
    VoiceRecordingOverlay& shown = open();
    EXPECT_EQ(shown.geometry(), window.rect());
    struct Case {
        double distance;
        A action;
        QColor colour;
        KitIcons::Glyph glyph;
        const char* title;
        const char* hint;
        bool hintInColour;
    };
    const QColor accent = IosColors::current().blue;
    // The distances sit on both sides of the limits: -59 and 59 still send, while -60 cancels and
    // 60 reviews, so the limit itself belongs to the new action. The red and green are those of
    // the light palette set in SetUp.
    const Case cases[] = {
        {-59, A::send, accent, KitIcons::Glyph::microphone, "Recording", "Release to send", false},
        {-60, A::cancel, QColor::fromRgb(0xFF3B30), KitIcons::Glyph::close,
         "Release to cancel recording", "Release to cancel", true},
        {59, A::send, accent, KitIcons::Glyph::microphone, "Recording", "Release to send", false},
        {60, A::review, QColor::fromRgb(0x34C759), KitIcons::Glyph::textAlign,
         "Release to transcribe", "Review the transcript before sending", true},
    };
    for (const Case& c : cases) {
        // The action comes from the same function that turns a drag distance into an action, so
        // the limits and the look are checked together. The overlay stays open and follows the
        // values from case to case.
        values.setAction(voiceOverlay::releaseActionForDistance(c.distance));
        ASSERT_EQ(values.action(), c.action) << c.distance;
        EXPECT_EQ(shown.colour(), c.colour) << c.distance;
        EXPECT_EQ(shown.glyph(), c.glyph) << c.distance;
        EXPECT_EQ(shown.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(shown.hint(), QString::fromUtf8(c.hint));
        EXPECT_EQ(shown.hintColour(), c.hintInColour ? c.colour : IosColors::current().secondary);
        // Exact comparison with 0 and 1 works because animations are off and the change is over at
        // once.
        EXPECT_EQ(shown.cancelActive(), c.action == A::cancel ? 1 : 0);
        EXPECT_EQ(shown.reviewActive(), c.action == A::review ? 1 : 0);
        EXPECT_EQ(shown.sendActive(), c.action == A::send ? 1 : 0);

        // On screen: the circle's border in C, the active target filled with its colour.
        QApplication::processEvents();
        const QImage frame = window.grab().toImage();
        const QWidget* circle = part("voice-overlay-circle");
        ASSERT_TRUE(circle->isVisible());
        EXPECT_EQ(circle->width(), 300);
        EXPECT_EQ(part("voice-overlay-waveform")->size(), QSize(188, 44));
        // The middle of the top edge of a circle 300 wide, one pixel down, where the border runs.
        EXPECT_EQ(pixel(frame, circle, {150, 1}), c.colour) << c.distance;
        const QWidget* band = part("voice-overlay-band");
        EXPECT_EQ(band->geometry(), QRect(0, 800 - 180, 1280, 180));
        // Comparing two booleans checks both directions: the target must have its full colour when
        // its action is active and must not have it otherwise.
        EXPECT_EQ(pixel(frame, band, insideTarget(false)) == QColor::fromRgb(0xFF3B30),
                  c.action == A::cancel)
            << c.distance;
        EXPECT_EQ(pixel(frame, band, insideTarget(true)) == QColor::fromRgb(0x34C759),
                  c.action == A::review)
            << c.distance;
    }
}

TEST_F(VoiceRecordingOverlayTest, ColoursFollowThePaletteTheSkinAndHighContrast) {
    animate = false;
    VoiceRecordingOverlay& shown = open();
    // The theme changes while the overlay is open, so a colour kept from its creation would fail
    // here.
    applyAppTheme(IosColors::resolve(PaletteSkin::wechat, false));
    EXPECT_EQ(shown.colour(), IosColors::current().blue); // send takes the new accent
    values.setAction(A::cancel);
    applyAppTheme(IosColors::resolve(PaletteSkin::blue, true));
    EXPECT_EQ(shown.colour(), QColor::fromRgb(0xFF453A));
    // Dark, high contrast and the expected green. Contrast counts in both modes: light goes from
    // 0x34C759 to 0x248A3D, dark from 0x30D158 to 0x30DB5B.
    const std::tuple<bool, bool, QRgb> greens[] = {{false, false, 0x34C759},
                                                   {true, false, 0x30D158},
                                                   {false, true, 0x248A3D},
                                                   {true, true, 0x30DB5B}};
    values.setAction(A::review);
    for (const auto& [dark, contrast, green] : greens) {
        // Set before the theme is applied, so that whatever takes new colours on that change
        // already sees the new contrast.
        appearance.contrast = contrast;
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        EXPECT_EQ(shown.colour(), QColor::fromRgb(green)) << dark << contrast;
        QApplication::processEvents();
        const QImage frame = window.grab().toImage();
        EXPECT_EQ(pixel(frame, part("voice-overlay-band"), insideTarget(true)),
                  QColor::fromRgb(green));
    }
}

TEST_F(VoiceRecordingOverlayTest, AChangeOfActionMovesOver160MsAndTheWaveRuns) {
    VoiceRecordingOverlay& shown = open();
    EXPECT_DOUBLE_EQ(shown.motionProgress(), 0);
    // The wave's cycle lasts 1,500 ms: 750 ms in, progress is 750 / 1500 = 0.5, and another 750 ms
    // bring it back to the start. The tolerance of 0.02 stands for 30 ms, which leaves room for
    // the steps of the animation.
    clock.advance(750);
    EXPECT_NEAR(shown.motionProgress(), 0.5, 0.02);
    clock.advance(750);
    EXPECT_LT(shown.motionProgress(), 0.02); // again from 0

    const QColor accent = IosColors::current().blue;
    // A new action starts the change but moves nothing yet: until the clock advances, colour and
    // target are still those of send.
    values.setAction(A::cancel);
    EXPECT_EQ(shown.colour(), accent);
    EXPECT_EQ(shown.cancelActive(), 0);
    // Half of the 160 ms, so the target is partly active and the colour lies between the accent
    // and the red.
    clock.advance(80);
    EXPECT_GT(shown.cancelActive(), 0);
    EXPECT_LT(shown.cancelActive(), 1);
    EXPECT_NE(shown.colour(), accent);
    EXPECT_NE(shown.colour(), QColor::fromRgb(0xFF3B30));
    // Back to send half way: it turns round from where it stood.
    const double reached = shown.cancelActive();
    values.setAction(A::send);
    // Turning back must not jump: the value right after the switch equals the one before it, and
    // from there it runs down to 0 within another 160 ms.
    EXPECT_DOUBLE_EQ(shown.cancelActive(), reached);
    clock.advance(160);
    EXPECT_EQ(shown.cancelActive(), 0);
    EXPECT_EQ(shown.colour(), accent);
}

TEST_F(VoiceRecordingOverlayTest, WithoutAnimationsTheWaveHoldsAndChangesAreImmediate) {
    animate = false;
    VoiceRecordingOverlay& shown = open();
    // With animations off no timer may wait, neither for the wave here nor after the change of
    // action below; otherwise the clock would keep waking a still picture.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // With animations on, 700 ms would bring the wave to about 0.47.
    clock.advance(700);
    EXPECT_DOUBLE_EQ(shown.motionProgress(), 0);
    values.setAction(A::review);
    EXPECT_EQ(shown.reviewActive(), 1);
    EXPECT_EQ(shown.colour(), QColor::fromRgb(0x34C759));
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // The bars still follow the level.
    PaintCount wave(part("voice-overlay-waveform"));
    values.setLevel(0.9);
    QApplication::processEvents();
    EXPECT_EQ(wave.count, 1);
}

TEST_F(VoiceRecordingOverlayTest, ALevelChangeRepaintsTheWaveformAlone) {
    // A running wave would repaint by itself and spoil the counts, so it stands still here.
    animate = false;
    open();
    PaintCount wave(part("voice-overlay-waveform"));
    PaintCount circle(part("voice-overlay-circle"));
    PaintCount band(part("voice-overlay-band"));
    PaintCount whole(overlay.get());
    // Counting starts after open() has dealt with the first paints. Qt also repaints what lies
    // beneath a child that is not opaque, so the zeros below would go if the waveform let its
    // background show through.
    values.setLevel(0.6);
    QApplication::processEvents();
    EXPECT_EQ(wave.count, 1);
    EXPECT_EQ(circle.count, 0);
    EXPECT_EQ(band.count, 0);
    EXPECT_EQ(whole.count, 0);
    // The time repaints the circle, never the band.
    values.setElapsedMs(7'350);
    QApplication::processEvents();
    // At least one, as the exact number of paints for the new time does not matter; what counts is
    // that the band stays out of it.
    EXPECT_GE(circle.count, 1);
    EXPECT_EQ(band.count, 0);
}

TEST_F(VoiceRecordingOverlayTest, RemovedMidChangeLeavesNoTimer) {
    open();
    values.setAction(A::cancel);
    clock.advance(50);
    // Shows that something is really running, without which the zero after the removal would prove
    // nothing.
    EXPECT_GT(clock.pendingTimers(), 0u);
    overlay.reset();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // Far enough for a forgotten callback of the 160 ms change to fire into the deleted overlay.
    clock.advance(500);
    values.setAction(A::review); // no view listens any more
}

TEST_F(VoiceRecordingOverlayTest, PressesAndTheWheelStopAtItKeysPassAndNothingIsGrabbed) {
    VoiceRecordingOverlay& shown = open();
    // A press where the button lies lands on the overlay, as the window routes it.
    const QPoint onButton = page->button->mapTo(&window, page->button->rect().center());
    // childAt returns the deepest widget at the point, so getting the overlay itself means that no
    // part of it there takes the mouse on its own.
    QWidget* hit = window.childAt(onButton);
    ASSERT_EQ(hit, &shown);
    const QPoint local = shown.mapFrom(&window, onButton);
    QTest::mouseClick(hit, Qt::LeftButton, {}, local);
    EXPECT_EQ(page->presses, 0);
    // A delta of 120 is one notch of a common wheel. Qt offers an ignored wheel event to the
    // parent, so the overlay has to accept it to stop it.
    QWheelEvent wheel(QPointF(local), QPointF(shown.mapToGlobal(local)), {}, {0, 120}, Qt::NoButton,
                      {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(hit, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_EQ(page->wheels, 0);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_FALSE(shown.isWindow());
    // Keys go on to the focused field below.
    EXPECT_EQ(window.focusWidget(), page->field);
    EXPECT_EQ(shown.focusPolicy(), Qt::NoFocus);
    QTest::keyClicks(page->field, QStringLiteral("hi"));
    EXPECT_EQ(page->field->text(), QStringLiteral("hi"));
    // The same button takes a click once the overlay is hidden, so the zero above was the
    // overlay's doing.
    shown.hide();
    QTest::mouseClick(page->button, Qt::LeftButton);
    EXPECT_EQ(page->presses, 1); // the page itself still works
}

TEST_F(VoiceRecordingOverlayTest, ASmallWindowShrinksTheCircleAndNothingOverflows) {
    // Lower than the band's usual 180, so the band has to shrink as well as the circle.
    window.resize(200, 150);
    QApplication::processEvents();
    VoiceRecordingOverlay& shown = open();
    EXPECT_EQ(shown.geometry(), QRect(0, 0, 200, 150));
    const QWidget* band = part("voice-overlay-band");
    const QWidget* circle = part("voice-overlay-circle");
    const QWidget* wave = part("voice-overlay-waveform");
    EXPECT_TRUE(window.rect().contains(band->geometry()));
    ASSERT_TRUE(circle->isVisible());
    EXPECT_LE(circle->geometry().bottom(), band->geometry().top());
    EXPECT_TRUE(window.rect().contains(circle->geometry()));
    EXPECT_LT(circle->width(), 300);
    // The waveform's geometry is compared with the circle's own rectangle, since the waveform is a
    // child of the circle.
    EXPECT_TRUE(circle->rect().contains(wave->geometry()));
    // Extreme values for the smallest layout: a level far above 1 and 6,000,000 ms, which is 100
    // minutes and so needs three digits for the minutes.
    values.setLevel(7);
    values.setElapsedMs(6'000'000);
    QApplication::processEvents();
    window.grab(); // paints every part without a crash
    // Growing the window takes it again and gives the circle its full size.
    window.resize(1280, 800);
    QApplication::processEvents();
    EXPECT_EQ(shown.geometry(), QRect(0, 0, 1280, 800));
    EXPECT_EQ(circle->width(), 300);
}

TEST_F(VoiceRecordingOverlayTest, TextsFollowALanguageChange) {
    animate = false;
    VoiceRecordingOverlay& shown = open();
    values.setAction(A::cancel);
    await(I18n::load(AppLanguage::zh));
    QEvent change(QEvent::LanguageChange);
    // Sent to the overlay directly, after the new texts are loaded; in the other order it would
    // read the old ones again. The action is still cancel, so both texts are those of cancel.
    QCoreApplication::sendEvent(&shown, &change);
    EXPECT_EQ(shown.title(), QString::fromUtf8("松开取消录音"));
    EXPECT_EQ(shown.hint(), QString::fromUtf8("松开取消"));
}

TEST(VoiceOverlayPainters, RepaintAndReclipOnlyOnAChange) {
    const QColor blue = QColor::fromRgb(0x007AFF);
    const WaveformPainter before(0.25, 0.5, blue);
    // One field differs in each of the last three painters, so progress, level and colour are each
    // shown to cause a repaint alone, while an equal painter causes none.
    const std::pair<WaveformPainter, bool> painters[] = {
        {WaveformPainter(0.25, 0.5, blue), false},
        {WaveformPainter(0.26, 0.5, blue), true},
        {WaveformPainter(0.25, 0.51, blue), true},
        {WaveformPainter(0.25, 0.5, QColor::fromRgb(0xFF3B30)), true},
    };
    for (const auto& [painter, repaints] : painters)
        EXPECT_EQ(painter.shouldRepaint(before), repaints);

    EXPECT_FALSE(VoiceTargetClipper(false).shouldReclip(VoiceTargetClipper(false)));
    EXPECT_TRUE(VoiceTargetClipper(true).shouldReclip(VoiceTargetClipper(false)));
    EXPECT_FALSE(SendAreaClipper().shouldReclip(SendAreaClipper()));
    EXPECT_FALSE(SendAreaClipper(36).shouldReclip(SendAreaClipper(36)));
    // Fails if the default size were 36 as well, since the clipper compares the values and not how
    // they were given.
    EXPECT_TRUE(SendAreaClipper(36).shouldReclip(SendAreaClipper()));
    EXPECT_EQ(VoiceTargetClipper(true).clip({200, 100}),
              voiceOverlay::targetPath({200, 100}, true));

    // The painted bars are the computed ones, in the painter's colour.
    QImage canvas(188, 44, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before transparency can be
    // checked.
    canvas.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter p(&canvas);
        WaveformPainter(0.1, 1, blue).paint(p, canvas.size());
    }
    const QList<QRectF> bars = voiceOverlay::waveformBars(canvas.size(), 0.1, 1);
    const QPoint middle = bars[9].center().toPoint();
    EXPECT_EQ(canvas.pixelColor(middle), blue);
    // Just above the bar the canvas must be empty, so the bar is not painted taller than computed.
    // Two pixels keep clear of a softened edge: a top of 5.6 is cut to 5 and row 3 is read.
    EXPECT_EQ(canvas.pixelColor(middle.x(), int(bars[9].top()) - 2).alpha(), 0);
}

} // namespace
