/*
 * Covers the parent page with a dimmed widget that carries a panel at its left edge. place() does
 * the geometry: it runs on opening, on a change of panel and, through an event filter on the page,
 * whenever the page is resized. A press on the scrim, Escape and takePanel all go through close().
 */
#include "chat/widgets/ChatDrawer.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The scrim dims the page behind the drawer as the kit's sheets do.
constexpr int scrimAlpha = 82;

} // namespace

ChatDrawer::ChatDrawer(QWidget* page)
    : QWidget(page) {
    setObjectName(QStringLiteral("chat_drawer"));
    setFocusPolicy(Qt::StrongFocus);
    hide();
    page->installEventFilter(this);
}

int ChatDrawer::panelWidth(int pageWidth) {
    // A page 1000 wide gives 0.86 * 420 = 361.2, so 361; one 300 wide gives 258.
    return int(std::lround(widthShare * std::min(pageWidth, widthBase)));
}

void ChatDrawer::setPanel(QWidget* panel) {
    // The previous panel is destroyed, so the new one must be a different widget.
    delete panel_;
    panel_ = panel;
    if (panel_ != nullptr) {
        panel_->setParent(this);
        panel_->show();
    }
    place();
}

QWidget* ChatDrawer::takePanel() {
    close();
    QWidget* panel = panel_;
    // The drawer stays the panel's Qt parent until the caller gives it another.
    panel_ = nullptr;
    return panel;
}

void ChatDrawer::open() {
    place();
    show();
    raise();
    setFocus();
}

void ChatDrawer::close() {
    // An already hidden drawer emits nothing.
    if (!isVisible()) {
        return;
    }
    hide();
    emit closed();
}

void ChatDrawer::place() {
    const QWidget* page = parentWidget();
    setGeometry(page->rect());
    if (panel_ != nullptr) {
        panel_->setGeometry(0, 0, panelWidth(width()), height());
    }
}

bool ChatDrawer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void ChatDrawer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, scrimAlpha));
}

void ChatDrawer::mousePressEvent(QMouseEvent* event) {
    // A press the panel leaves unhandled propagates here too, hence the test against its geometry.
    if (panel_ == nullptr || !panel_->geometry().contains(event->position().toPoint())) {
        close();
    }
}

void ChatDrawer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
