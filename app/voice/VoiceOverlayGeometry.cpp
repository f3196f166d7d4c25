/*
 * Computes what the hold-to-talk overlay draws and decides, as free functions that keep no state.
 * A pointer distance becomes a release action, and that action then picks the colour and the
 * texts. Decibel reports pass through the smoothing first, and the resulting level sets the bar
 * heights. The shapes are laid out as fractions of their box, so they scale with it.
 */
#include "voice/VoiceOverlayGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace voiceOverlay {

// Both limits belong to the outer actions: -60 cancels, 60 reviews, 59.9 still sends.
VoiceReleaseAction releaseActionForDistance(double d) {
    if (d <= -releaseDistance)
        return VoiceReleaseAction::cancel;
    if (d >= releaseDistance)
        return VoiceReleaseAction::review;
    return VoiceReleaseAction::send;
}

double smoothedLevel(double previous, double dbfs) {
    if (!std::isfinite(dbfs))
        return previous;
    // Maps -55..0 dBFS to 0..1 with a floor of 0.05. From a level of 0.1, a report of -27.5 gives
    // target 0.5 and the new level 0.045 + 0.275 = 0.32.
    const double target = std::clamp((dbfs + 55) / 55, 0.05, 1.0);
    return 0.45 * previous + 0.55 * target;
}

QString elapsedText(qint64 ms) {
    ms = std::max<qint64>(ms, 0);
    const qint64 minutes = ms / 60'000;
    // Each part is cut, not rounded: 83,456 ms shows as 01:23.4.
    const qint64 seconds = (ms / 1000) % 60;
    const qint64 tenths = (ms % 1000) / 100;
    return QStringLiteral("%1:%2.%3")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(tenths);
}

QList<QRectF> waveformBars(QSizeF canvas, double progress, double level) {
    constexpr double barWidth = 4;
    constexpr double middle = (waveBars - 1) / 2.0;
    // The size tests below are negated so that a width or height that is not a number also gives
    // no bars.
    const double w = canvas.width();
    const double h = canvas.height();
    // Below one bar's width the bars would start left of the canvas.
    if (!(w >= barWidth) || !(h > 0))
        return {};
    // A level that is not a number draws as silence, infinity as the loudest.
    const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    const double phase = std::isfinite(progress) ? 2 * std::numbers::pi * progress : 0.0;
    const double v = 0.85 * clamped;
    // 76 is the width of 19 bars and 18 the number of gaps. At width 188 the step is about 10.22,
    // so the last bar starts at 184 and ends on the edge; below 76 the bars overlap instead of
    // leaving the canvas.
    const double step = (w - 76) / 18 + barWidth;
    QList<QRectF> bars;
    bars.reserve(waveBars);
    for (int i = 0; i < waveBars; ++i) {
        const double wave = std::abs(std::sin(0.63 * i + phase));
        const double taper = 1 - std::abs(i - middle) / 10;
        // The 0.15 keeps the wave moving in silence, and the taper falls from 1 in the middle to
        // 0.1 at the ends. The least height is 7 and the greatest h - 1, so the cap below matters
        // on canvases lower than 7.
        const double height = (v + 0.15) * std::max(h - 8, 0.0) * taper * (0.28 + 0.72 * wave) + 7;
        const double shown = std::min(height, h);
        bars.append(QRectF(i * step, (h - shown) / 2, barWidth, shown));
    }
    return bars;
}

QPainterPath targetPath(QSizeF box, bool mirrored) {
    const double w = box.width();
    const double h = box.height();
    const auto at = [&](double x, double y) {
        return QPointF(mirrored ? w - x * w : x * w, y * h);
    };
    QPainterPath path(at(0, 0.30));
    path.quadTo(at(0.38, 0.08), at(0.78, 0.02));
    // The control points lie outside the box, but the curve itself only reaches about 0.99 of the
    // width.
    path.cubicTo(at(1.04, 0), at(1.08, 0.66), at(0.78, 0.72));
    path.quadTo(at(0.36, 0.77), at(0, 1));
    path.closeSubpath();
    return path;
}

QPainterPath sendAreaPath(QSizeF box) {
    return sendAreaPath(box, box.height());
}

QPainterPath sendAreaPath(QSizeF box, double bottom) {
    const double w = box.width();
    const double base = sendArchBase(box);
    QPainterPath path(QPointF(0, base));
    // The curve passes halfway to its control point, so the crest is at 0.085 of the height: in a
    // box 200 high the sides meet at 70 and the crest is at 17.
    path.quadTo(QPointF(w / 2, -0.18 * box.height()), QPointF(w, base));
    path.lineTo(w, bottom);
    path.lineTo(0, bottom);
    path.closeSubpath();
    return path;
}

double sendArchBase(QSizeF box) {
    return 0.35 * box.height();
}

QColor cancelColour(bool dark) {
    return QColor::fromRgb(dark ? 0xFF453A : 0xFF3B30);
}

QColor reviewColour(bool dark, bool highContrast) {
    if (highContrast)
        return QColor::fromRgb(dark ? 0x30DB5B : 0x248A3D);
    return QColor::fromRgb(dark ? 0x30D158 : 0x34C759);
}

QColor actionColour(VoiceReleaseAction action, const QColor& accent, bool dark, bool highContrast) {
    switch (action) {
    case VoiceReleaseAction::send:
        return accent;
    case VoiceReleaseAction::cancel:
        return cancelColour(dark);
    case VoiceReleaseAction::review:
        return reviewColour(dark, highContrast);
    }
    return accent;
}

const ActionTexts& actionTexts(VoiceReleaseAction action) {
    // In the enum's order.
    static constexpr std::array<ActionTexts, 3> table{{
        {"i18n.recording", "i18n.release_to_send", false},
        {"i18n.release_to_cancel_recording", "i18n.release_to_cancel", true},
        {"i18n.release_to_transcribe", "i18n.review_the_transcript_before_sending", true},
    }};
    // The action's number is the index, so the enum and the table must change together; a value
    // past the table throws.
    return table.at(std::size_t(action));
}

} // namespace voiceOverlay
