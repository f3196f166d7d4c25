#include "EngineView.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QTimer>

EngineView::EngineView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("engine_view"));
}

void EngineView::requestNextFrame(std::function<void()> callback) {
    nextFrame_ = std::move(callback);
    schedule();
}

void EngineView::schedule() {
    if (scheduled_ || !nextFrame_) {
        return;
    }
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] { renderFrameAndNotify(); });
}

bool EngineView::hasContent() const {
    return findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}

void EngineView::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // The first frame was held back until the application put its view in.
    if (event->added() && event->child()->isWidgetType() && !framed_) {
        schedule();
    }
}

void EngineView::renderFrameAndNotify() {
    scheduled_ = false;
    // No first frame of an empty view: the host would show a blank window and then paint it
    // again as soon as the application's view arrives.
    if (!framed_ && !hasContent()) {
        return;
    }
    framed_ = true;
    // The host shows its window only after the first frame. Off screen the frame is made
    // ready rather than drawn: widgets are polished and layouts settled, and the window paints
    // it when it is shown (painting it here too would only fill a window-sized buffer that is
    // thrown away).
    if (!isVisible()) {
        ensurePolished();
        for (QWidget* widget : findChildren<QWidget*>()) {
            widget->ensurePolished();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    } else {
        repaint();
    }
    if (auto callback = std::exchange(nextFrame_, nullptr)) {
        callback();
    }
}
