/*
 * Draws thin scroll bars in place of the base style's and passes nearly everything else on to that
 * base. For a real QScrollBar, the metrics and the size calculation reserve the room, the
 * sub-control geometry divides it into track, handle and page areas, and the drawing code asks
 * that same geometry for the handle, so what is painted and what reacts to the mouse stay
 * together. The two handle colours are the only state; a newly installed style has none until
 * setScrollBarColours supplies them.
 */
#include "ui/AppStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>
#include <climits>

namespace {

// The scroll bar: 10 px thick, its track inset from the far edge and from both ends, without
// arrows or groove; the handle keeps 1 px from the track's sides, has rounded corners and a
// minimum length.
constexpr int trackThickness = 10;
constexpr int trackInset = 2;
constexpr int handleInset = 1;
// Half of the handle's 6 px thickness (10 - 2 for the far edge - 2 * 1 for the sides), so its ends
// come out as half circles.
constexpr int handleRadius = 3;
constexpr int handleMinimum = 36;

// Null for a null widget as well as for one of another class; the overrides use that as their test
// for leaving a call to the base style.
const QScrollBar* scrollBarOf(const QWidget* widget) {
    return qobject_cast<const QScrollBar*>(widget);
}

// The option's orientation wins. The fallback dereferences the widget's scroll bar, so a caller
// must first have checked that scrollBarOf(widget) is not null.
bool horizontal(const QStyleOption* option, const QWidget* widget) {
    if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
        return slider->orientation == Qt::Horizontal;
    }
    return scrollBarOf(widget)->orientation() == Qt::Horizontal;
}

// The track inside the widget's rectangle: vertical bars keep clear of the right edge and of
// both ends, horizontal ones of the bottom edge and of both ends.
QRect trackRect(const QRect& rect, bool isHorizontal) {
    // A vertical bar of 10 x 204 at the origin gives a track of 8 x 200 starting at y = 2.
    return isHorizontal ? rect.adjusted(trackInset, 0, -trackInset, -trackInset)
                        : rect.adjusted(0, trackInset, -trackInset, -trackInset);
}

} // namespace

AppStyle::AppStyle(QStyle* base)
    : QProxyStyle(base) {}

void AppStyle::setScrollBarColours(const QColor& handle, const QColor& handleHover) {
    if (handle == handle_ && handleHover == hover_) {
        return;
    }
    handle_ = handle;
    hover_ = handleHover;
    // While another style is installed no bar is drawn with these colours, so storing them is
    // enough.
    if (QApplication::style() != this) {
        return;
    }
    for (QWidget* widget : QApplication::allWidgets()) {
        if (scrollBarOf(widget) != nullptr) {
            widget->update();
        }
    }
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    if (hint == SH_LineEdit_PasswordCharacter) {
        return 0x2022;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                          const QWidget* widget) const {
    if (scrollBarOf(widget) != nullptr) {
        if (metric == PM_ScrollBarExtent) {
            return trackThickness;
        }
        if (metric == PM_ScrollBarSliderMin) {
            return handleMinimum;
        }
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize AppStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                 const QWidget* widget) const {
    if (type == CT_ScrollBar && scrollBarOf(widget) != nullptr) {
        // The bar's thickness includes the inset from its far edge; its length gains both
        // end insets.
        return horizontal(option, widget) ? QSize(size.width() + 2 * trackInset, trackThickness)
                                          : QSize(trackThickness, size.height() + 2 * trackInset);
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                               SubControl subControl, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // All three conditions matter: without the slider option there are no values to place a handle
    // from, and other widgets keep the base style's geometry.
    if (control != CC_ScrollBar || bar == nullptr || scrollBarOf(widget) == nullptr) {
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
    const bool isHorizontal = bar->orientation == Qt::Horizontal;
    const QRect track = trackRect(bar->rect, isHorizontal);
    switch (subControl) {
    case SC_ScrollBarGroove:
        return track;
    case SC_ScrollBarSlider:
    case SC_ScrollBarAddPage:
    case SC_ScrollBarSubPage: {
        const int maxLength = isHorizontal ? track.width() : track.height();
        int length = maxLength;
        // With nothing to scroll, the handle fills the track. Otherwise its share of the track is
        // the page's share of the content: a track of 200, a range of 0 to 300 and a page step of
        // 100 give 100 * 200 / 400 = 50. The 64-bit product keeps long pages from overflowing.
        if (bar->maximum != bar->minimum) {
            const uint range = uint(bar->maximum - bar->minimum);
            length = int((qint64(bar->pageStep) * maxLength) / (range + bar->pageStep));
            if (length < handleMinimum || range > INT_MAX / 2) {
                length = handleMinimum;
            }
            // In a track shorter than handleMinimum the handle shrinks to fit, which keeps the
            // travel passed on below, maxLength - length, from going negative.
            length = std::min(length, maxLength);
        }
        // Continuing with a length of 50 in a track that starts at 2: a position of 150 out of 300
        // lands halfway along the 150 px of travel, so start is 2 + 75 = 77.
        const int start = (isHorizontal ? track.left() : track.top()) +
                          sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                  maxLength - length, bar->upsideDown);
        QRect slider = isHorizontal ? QRect(start, track.top(), length, track.height())
                                    : QRect(track.left(), start, track.width(), length);
        // The page areas run from the track's ends to the handle's near and far edges, so they
        // follow from the handle just computed.
        if (subControl == SC_ScrollBarSubPage) {
            slider = QRect(track.topLeft(), isHorizontal ? slider.bottomLeft() : slider.topRight());
        } else if (subControl == SC_ScrollBarAddPage) {
            slider =
                QRect(isHorizontal ? slider.topRight() : slider.bottomLeft(), track.bottomRight());
        }
        // Mirrors horizontal bars in right-to-left layouts; a vertical handle is as wide as its
        // track and stays where it is.
        return visualRect(bar->direction, track, slider);
    }
    case SC_ScrollBarAddLine:
    case SC_ScrollBarSubLine:
    case SC_ScrollBarFirst:
    case SC_ScrollBarLast:
        // No arrow buttons: the track runs from end to end.
        return {};
    default:
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || bar == nullptr || scrollBarOf(widget) == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Only the handle shows; the track is transparent.
    if (!(bar->subControls & SC_ScrollBarSlider)) {
        return;
    }
    const QRect slider = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    if (!slider.isValid()) {
        return;
    }
    // Both flags are needed: the pointer must be over the bar and the handle must be the active
    // part, so hovering over the bare track keeps the resting colour.
    const bool hovered =
        (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_MouseOver);
    const QRect handle = bar->orientation == Qt::Horizontal
                             ? slider.adjusted(0, handleInset, 0, -handleInset)
                             : slider.adjusted(handleInset, 0, -handleInset, 0);
    // The painter belongs to the caller, so the antialiasing hint must not outlast this call.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(handle), handleRadius, handleRadius);
    painter->fillPath(outline, hovered ? hover_ : handle_);
    painter->restore();
}

// Needs a QApplication. The installed style is looked up on each call rather than remembered, and
// the reference holds only until another style is set, because QApplication deletes the one it
// replaces.
AppStyle& appStyle() {
    auto* installed = qobject_cast<AppStyle*>(QApplication::style());
    if (installed == nullptr) {
        // A fresh copy of the current style underneath: QApplication deletes the one it had.
        installed = new AppStyle(QStyleFactory::create(QApplication::style()->name()));
        QApplication::setStyle(installed);
    }
    return *installed;
}
