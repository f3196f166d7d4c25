#include "EngineView.h"

#include <QPicture>
#include <QTimer>

EngineView::EngineView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("engine_view"));
}

void EngineView::requestNextFrame(std::function<void()> callback) {
    nextFrame_ = std::move(callback);
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] { renderFrameAndNotify(); });
}

void EngineView::renderFrameAndNotify() {
    scheduled_ = false;
    // The host shows its window only after the first frame, so the frame is rendered off
    // screen: layouts are settled and every widget paints once. It is recorded rather than
    // rasterised: a window-sized pixel buffer would only be thrown away.
    if (!isVisible()) {
        ensurePolished();
        QPicture frame;
        render(&frame);
    } else {
        repaint();
    }
    if (auto callback = std::exchange(nextFrame_, nullptr)) {
        callback();
    }
}
