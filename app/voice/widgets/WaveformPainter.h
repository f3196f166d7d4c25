// Paints the hold-to-talk waveform: the bars for one moment of the wave at one level, in one
// colour. A new painter is compared with the one before it, so an unchanged frame is skipped.
#pragma once

#include <QColor>
#include <QSizeF>

class QPainter;

class WaveformPainter final {
public:
    WaveformPainter(double progress, double level, QColor color)
        : progress_(progress)
        , level_(level)
        , color_(color) {}

    double progress() const { return progress_; }
    double level() const { return level_; }
    const QColor& color() const { return color_; }

    bool shouldRepaint(const WaveformPainter& previous) const {
        return progress_ != previous.progress_ || level_ != previous.level_ ||
               color_ != previous.color_;
    }
    void paint(QPainter& painter, QSizeF canvas) const;

private:
    double progress_;
    double level_;
    QColor color_;
};
