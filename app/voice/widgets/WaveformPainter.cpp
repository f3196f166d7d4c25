/*
 * Draws the waveform as filled rounded bars without outlines, at the places waveformBars() gives.
 */
#include "voice/widgets/WaveformPainter.h"

#include "voice/VoiceOverlayGeometry.h"

#include <QPainter>

void WaveformPainter::paint(QPainter& painter, QSizeF canvas) const {
    constexpr qreal radius = 3;
    // Saved so that the caller gets its pen, brush and hints back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    for (const QRectF& bar : voiceOverlay::waveformBars(canvas, progress_, level_))
        painter.drawRoundedRect(bar, radius, radius);
    painter.restore();
}
