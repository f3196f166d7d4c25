/*
 * Draws a turning wheel whose position is worked out from the clock at each paint, so a late timer
 * skips steps and does not slow the turn. Showing the widget starts a chain of timers, each of
 * which asks for a repaint and starts the next; hiding it drops the handle in frame_. startMs_ is
 * set once, so a spinner shown again continues by the clock.
 */
#include "ui/IosActivityIndicator.h"

#include "ui/IosColors.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

IosActivityIndicator::IosActivityIndicator(int size, QWidget* parent, Clock& clock,
                                           TimerSource& timers)
    : QWidget(parent)
    , size_(size)
    , clock_(clock)
    , timers_(timers)
    , startMs_(clock.nowMs()) {
    setObjectName(QStringLiteral("activity-indicator"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

IosActivityIndicator::~IosActivityIndicator() = default;

QSize IosActivityIndicator::sizeHint() const {
    return {size_, size_};
}

// stepMs is 83 after integer division, so a round of eight steps takes 664 ms; at 1000 ms the step
// is 12 % 8 = 4.
int IosActivityIndicator::stepAt(qint64 elapsedMs) {
    return int((elapsedMs / stepMs) % spokes);
}

void IosActivityIndicator::paintSpokes(QPainter& painter, QPointF centre, qreal size,
                                       const QColor& colour, int step) {
    const qreal outer = size / 2.0;
    const qreal inner = outer * 0.45;
    QPen pen(colour, size * 0.11, Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The remainder of a negative number is negative in C++, hence the added spokes: at step
        // 2, spoke 3 has age 7, the faintest with alpha 0.2, and spoke 2 has age 0 with full
        // alpha.
        const int age = ((step - i) % spokes + spokes) % spokes;
        QColor shade = colour;
        shade.setAlphaF(1.0 - 0.8 * age / double(spokes - 1));
        pen.setColor(shade);
        painter.setPen(pen);
        // The quarter turn back puts spoke 0 at the top; as y grows downwards, later spokes follow
        // clockwise.
        const double angle = 2 * M_PI * i / spokes - M_PI / 2;
        painter.drawLine(centre + QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                         centre + QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
    }
}

void IosActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSpokes(painter, QRectF(rect()).center(), size_, IosColors::current().blue,
                stepAt(clock_.nowMs() - startMs_));
}

void IosActivityIndicator::showEvent(QShowEvent* event) {
    schedule();
    QWidget::showEvent(event);
}

void IosActivityIndicator::hideEvent(QHideEvent* event) {
    frame_.reset();
    QWidget::hideEvent(event);
}

void IosActivityIndicator::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}

void IosActivityIndicator::schedule() {
    frame_ = timers_.start(stepMs, [this] {
        update();
        schedule();
    });
}
