/*
 * Paints the switch from on_ and the current palette, and turns a left click or Space into flip(),
 * which changes the state, repaints and emits toggled. setOn() writes the same on_ without the
 * signal, so a toggled handler can call it without looping.
 */
#include "ui/IosSwitch.h"

#include "ui/IosColors.h"
#include "ui/IosStyle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

IosSwitch::IosSwitch(bool on, QWidget* parent)
    : KeyboardFocus(parent)
    , on_(on) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void IosSwitch::setOn(bool on) {
    if (on_ != on) {
        on_ = on;
        update();
    }
}

QSize IosSwitch::sizeHint() const {
    return {IosStyle::iosSwitch::width, IosStyle::iosSwitch::height};
}

void IosSwitch::paintEvent(QPaintEvent*) {
    using namespace IosStyle::iosSwitch;
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(disabledOpacity);
    }
    const QRectF track(rect());
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(
        on_ ? colours.blue
            : IosColors::compositeOver(colours.label, colours.dark ? 0.28 : 0.12, colours.surface));
    painter.drawRoundedRect(track, radius, radius);
    if (keyboardFocus()) {
        painter.setPen(QPen(colours.blue, 1.5));
        painter.setBrush(Qt::NoBrush);
        // The inset is half the 1.5 pen, so the ring's outer edge meets the track's edge and is
        // not clipped.
        painter.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
        painter.setPen(Qt::NoPen);
    }
    const qreal knob = track.height() - 2 * knobInset;
    // With a 50 by 30 track and an inset of 2, say, the knob is 26 wide and left is 22 when on, 2
    // when off.
    const qreal left = on_ ? track.width() - knobInset - knob : knobInset;
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(QRectF(left, knobInset + 0.8, knob, knob));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(left, knobInset, knob, knob));
}

void IosSwitch::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the switch changes nothing, so a press can be taken back by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        flip();
    }
    event->accept();
}

void IosSwitch::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        flip();
        return;
    }
    QWidget::keyPressEvent(event);
}

void IosSwitch::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) {
        update();
    }
    QWidget::changeEvent(event);
}

void IosSwitch::flip() {
    // The state changes before the signal, so a slot that reads isOn() sees the new value.
    on_ = !on_;
    update();
    emit toggled(on_);
}
