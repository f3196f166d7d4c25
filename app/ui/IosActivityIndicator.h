// The kit's spinner: eight spokes whose brightness runs round once per second, in the accent.
#pragma once

#include "core/Clock.h"

#include <QColor>
#include <QWidget>

#include <memory>

class QPainter;

class IosActivityIndicator final : public QWidget {
    Q_OBJECT
public:
    static constexpr int spokes = 8;
    static constexpr int stepMs = 1000 / 12; // one spoke further every step, as system spinners do

    explicit IosActivityIndicator(int size, QWidget* parent = nullptr, Clock& clock = systemClock(),
                                  TimerSource& timers = systemTimers());
    ~IosActivityIndicator() override;

    // The spokes at centre, size across, the brightest one at step (counted modulo spokes).
    static void paintSpokes(QPainter& painter, QPointF centre, qreal size, const QColor& colour,
                            int step);
    // The step shown elapsedMs after the start.
    static int stepAt(qint64 elapsedMs);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void schedule();

    int size_;
    Clock& clock_;
    TimerSource& timers_;
    qint64 startMs_;
    std::unique_ptr<TimerHandle> frame_;
};
