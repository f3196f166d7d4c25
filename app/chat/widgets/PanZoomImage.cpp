/*
 * Draws an image fitted into the widget, then scaled by zoom_ and shifted by offset_, the distance
 * of the image's centre from the widget's centre. Wheel, pinch and keys all go through zoomBy(),
 * which keeps the zoom between minZoom and maxZoom; dragging changes only the offset. Painting
 * derives the rectangle anew from these two values, so a resize needs no bookkeeping.
 */
#include "chat/widgets/PanZoomImage.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>

PanZoomImage::PanZoomImage(QImage image, QWidget* parent)
    : QWidget(parent)
    , image_(std::move(image)) {
    setObjectName(QStringLiteral("preview-image"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::OpenHandCursor);
}

// For example, a 400x200 image in a 200x200 widget is fitted to 200x100; at zoom 2 and no offset
// it covers 400x200 with its top left corner at (-100, 0).
QRectF PanZoomImage::shownRect() const {
    const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QSizeF shown = fitted * zoom_;
    const QPointF centre = QRectF(rect()).center() + offset_;
    return QRectF(centre - QPointF(shown.width() / 2, shown.height() / 2), shown);
}

void PanZoomImage::zoomBy(qreal factor, QPointF anchor) {
    const qreal next = qBound(minZoom, zoom_ * factor, maxZoom);
    // The ratio after clamping, not the requested factor; at maxZoom a further zoom in gives 1 and
    // leaves the offset alone.
    const qreal applied = next / zoom_;
    // The point under the anchor stays where it is.
    const QPointF centre = QRectF(rect()).center();
    // With no offset, going from zoom 1 to 2 at an anchor 50 right of the centre gives (0 - 50) *
    // 2 + 50 = -50, so the image moves left by 50.
    offset_ = (offset_ + centre - anchor) * applied + anchor - centre;
    zoom_ = next;
    if (zoom_ == minZoom) {
        offset_ = {};
    }
    update();
}

void PanZoomImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(shownRect(), image_);
}

void PanZoomImage::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch reports 120, so one notch scales by 1.25 and two by 1.5625; finer
    // devices give fractions of a step.
    const qreal steps = event->angleDelta().y() / 120.0;
    zoomBy(std::pow(1.25, steps), event->position());
    event->accept();
}

void PanZoomImage::mousePressEvent(QMouseEvent* event) {
    // Dragging adds up differences from this point, so a press must set it before the first move.
    lastDrag_ = event->position();
    event->accept();
}

void PanZoomImage::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        offset_ += event->position() - lastDrag_;
        lastDrag_ = event->position();
        update();
    }
    event->accept();
}

void PanZoomImage::keyPressEvent(QKeyEvent* event) {
    const QPointF centre = QRectF(rect()).center();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(1.25, centre);
        break;
    case Qt::Key_Minus:
        zoomBy(1 / 1.25, centre);
        break;
    case Qt::Key_0:
        zoomBy(minZoom / zoom_, centre);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool PanZoomImage::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports a relative change: 0.1 means a factor of 1.1.
            zoomBy(1 + gesture->value(), gesture->position());
            return true;
        }
    }
    return QWidget::event(event);
}
