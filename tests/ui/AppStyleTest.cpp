/*
 * Checks the scroll bar geometry and hit testing that AppStyle gives on top of a Fusion base. A
 * test builds a bar that uses the style, takes the option the bar fills in for itself, and asks
 * the style for the parts of that bar, so the style sees the same state as in real use. The last
 * test compares a metric with a fresh Fusion style, to show that other widgets are left alone.
 */
#include "ui/AppStyle.h"

#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Makes the protected initStyleOption() reachable, so the tests get range, value, page step and
// size as the bar itself reports them.
struct Bar final : QScrollBar {
    using QScrollBar::QScrollBar;
    QStyleOptionSlider option() const {
        QStyleOptionSlider o;
        initStyleOption(&o);
        return o;
    }
};

class AppStyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        style = std::make_unique<AppStyle>(QStyleFactory::create(QStringLiteral("Fusion")));
        style->setScrollBarColours(QColor(0, 0, 0, 56), QColor(0, 0, 0, 97));
    }

    // A bar of the given orientation and length, laid out by the style under test.
    std::unique_ptr<Bar> bar(Qt::Orientation orientation, int length, int maximum, int page,
                             int value) {
        auto made = std::make_unique<Bar>(orientation);
        // setStyle() does not take ownership. The bars are locals of the test body, so they go
        // before the fixture's style does. The style also has to be set before the size hint is
        // read.
        made->setStyle(style.get());
        // The range comes before the value, because setValue() clamps to the current range: with
        // the default maximum of 99, a value of 700 would be cut.
        made->setRange(0, maximum);
        made->setPageStep(page);
        made->setValue(value);
        const QSize hint = made->sizeHint();
        made->resize(orientation == Qt::Vertical ? QSize(hint.width(), length)
                                                 : QSize(length, hint.height()));
        return made;
    }

    QRect rectOf(const Bar& made, QStyle::SubControl control) const {
        const QStyleOptionSlider option = made.option();
        return style->subControlRect(QStyle::CC_ScrollBar, &option, control, &made);
    }

    std::unique_ptr<AppStyle> style;
};

} // namespace

struct SliderCase {
    Qt::Orientation orientation;
    int length, maximum, page, value;
    QRect slider;
};

TEST_F(AppStyleTest, ThinBarsWithoutArrowsWhoseHandleRunsTheWholeTrack) {
    // In the third case the track is 300 - 4 = 296 long and the handle 296 * 200 / 250 = 236,
    // rounded down. That leaves 60 free, of which 20 / 50 is 24, and with the margin of 2 the
    // handle starts at 26.
    const SliderCase cases[] = {
        // A 400 px vertical bar: 10 px thick, the track keeps 2 px from the right edge and the
        // ends; a handle never shorter than 36 px.
        {Qt::Vertical, 400, 1000, 100, 0, QRect(0, 2, 8, 36)},
        {Qt::Vertical, 400, 1000, 100, 1000, QRect(0, 362, 8, 36)},
        {Qt::Vertical, 300, 50, 200, 20, QRect(0, 26, 8, 236)},
        {Qt::Vertical, 400, 0, 10, 0, QRect(0, 2, 8, 396)}, // nothing to scroll: the whole track
        {Qt::Horizontal, 500, 1000, 100, 700, QRect(318, 0, 45, 8)},
    };
    for (const SliderCase& c : cases) {
        const auto made = bar(c.orientation, c.length, c.maximum, c.page, c.value);
        EXPECT_EQ(made->sizeHint(), c.orientation == Qt::Vertical ? QSize(10, 60) : QSize(60, 10));
        EXPECT_EQ(rectOf(*made, QStyle::SC_ScrollBarSlider), c.slider)
            << c.length << " " << c.value;
        EXPECT_TRUE(rectOf(*made, QStyle::SC_ScrollBarAddLine).isEmpty());
        EXPECT_TRUE(rectOf(*made, QStyle::SC_ScrollBarSubLine).isEmpty());
    }
}

TEST_F(AppStyleTest, PressesHitTheHandleOrThePagesBesideIt) {
    // The track is 396 long and the handle 36, so at half the range it starts at 2 + 360 / 2 = 182
    // and ends at 217. The three heights tested fall above, on and below it.
    const auto made = bar(Qt::Vertical, 400, 1000, 100, 500);
    const QStyleOptionSlider option = made->option();
    const auto hit = [&](int y) {
        return style->hitTestComplexControl(QStyle::CC_ScrollBar, &option, QPoint(4, y),
                                            made.get());
    };
    EXPECT_EQ(hit(100), QStyle::SC_ScrollBarSubPage);
    EXPECT_EQ(hit(200), QStyle::SC_ScrollBarSlider);
    EXPECT_EQ(hit(390), QStyle::SC_ScrollBarAddPage);
}

TEST_F(AppStyleTest, OtherWidgetsKeepTheBaseStylesMetrics) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QWidget plain;
    // Asked once for a plain widget and once for none, so the thin extent has to depend on the
    // widget being a scroll bar.
    EXPECT_EQ(style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &plain),
              fusion->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &plain));
    EXPECT_EQ(style->pixelMetric(QStyle::PM_ScrollBarExtent),
              fusion->pixelMetric(QStyle::PM_ScrollBarExtent));
}
