/*
 * Draws a track of equal segments and lets the mouse or the Left and Right keys pick one. User
 * input goes through choose(), which emits chosen, while setSelected() changes the selection
 * silently. Painting and hit testing share segmentRect(), so a click lands on the segment drawn
 * there. Labels are translated at each use, so a language change needs only a new layout and a
 * repaint.
 */
#include "ui/IosSegmented.h"

#include "i18n/I18n.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

IosSegmentedControl::IosSegmentedControl(QStringList labels, int selected, QWidget* parent)
    : KeyboardFocus(parent)
    , labels_(std::move(labels))
    , selected_(qBound(0, selected, qMax(0, int(labels_.size()) - 1))) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(IosStyle::segmented::height);
    setFont(IosStyle::font(IosStyle::segmented::label));
}

void IosSegmentedControl::setSelected(int index) {
    // An index out of range is ignored here, not clamped as in the constructor.
    if (index >= 0 && index < count() && index != selected_) {
        selected_ = index;
        update();
    }
}

QRect IosSegmentedControl::segmentRect(int index) const {
    // Avoids dividing by zero when there are no labels.
    const int n = qMax(1, count());
    // Each edge is computed from the full width, so neighbours share it and rounding leaves no
    // gap: a width of 100 in three gives edges 0, 33, 66 and 100.
    const int left = width() * index / n;
    const int right = width() * (index + 1) / n;
    return {left, 0, right - left, height()};
}

QSize IosSegmentedControl::sizeHint() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& label : labels_) {
        widest = qMax(widest, metrics.horizontalAdvance(T(label)));
    }
    // Segments are equally wide, so the widest label sets the size of all: three labels of at most
    // 40 pixels need 3 * (40 + 28) = 204.
    return {count() * (widest + 2 * IosStyle::segmented::paddingH), IosStyle::segmented::height};
}

QSize IosSegmentedControl::minimumSizeHint() const {
    // Counts the padding alone, as labels are elided when space runs short.
    return {count() * 2 * IosStyle::segmented::paddingH, IosStyle::segmented::height};
}

void IosSegmentedControl::paintEvent(QPaintEvent*) {
    using namespace IosStyle::segmented;
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(
        IosColors::compositeOver(colours.label, colours.dark ? 0.16 : 0.07, colours.surface));
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    const QRectF selected = QRectF(segmentRect(selected_)).adjusted(inset, inset, -inset, -inset);
    painter.setBrush(colours.dark ? IosColors::compositeOver(colours.label, 0.28, colours.surface)
                                  : colours.surface);
    // The radius shrinks by the inset, 9 - 2 = 7, to keep the corners parallel to the track's.
    painter.drawRoundedRect(selected, radius - inset, radius - inset);
    if (keyboardFocus()) {
        painter.setPen(QPen(colours.blue, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(selected, radius - inset, radius - inset);
    }
    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (int i = 0; i < count(); ++i) {
        const QRect box = segmentRect(i).adjusted(6, 0, -6, 0);
        painter.setPen(colours.label);
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine,
                         metrics.elidedText(T(labels_[i]), Qt::ElideRight, box.width()));
    }
}

void IosSegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        for (int i = 0; i < count(); ++i) {
            // Only the place of release counts, so dragging to another segment chooses that one,
            // and letting go outside chooses nothing.
            if (segmentRect(i).contains(event->position().toPoint())) {
                choose(i);
                break;
            }
        }
    }
    event->accept();
}

void IosSegmentedControl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left) {
        // Stops at the first segment without wrapping; choose() then sees the same index and
        // reports nothing.
        choose(qMax(0, selected_ - 1));
    } else if (event->key() == Qt::Key_Right) {
        choose(qMin(count() - 1, selected_ + 1));
    } else {
        QWidget::keyPressEvent(event);
    }
}

void IosSegmentedControl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // Translated labels may differ in width, so the layout has to ask for the size hint again.
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

void IosSegmentedControl::choose(int index) {
    if (index == selected_) {
        return;
    }
    // Stored before the signal, so a slot that reads selected() gets the new index.
    selected_ = index;
    update();
    emit chosen(index);
}
