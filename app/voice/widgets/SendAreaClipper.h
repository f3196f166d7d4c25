// The arched outline of the hold-to-talk send area, whole or cut off below its arch.
#pragma once

#include "voice/VoiceOverlayGeometry.h"

#include <optional>

class SendAreaClipper final {
public:
    SendAreaClipper() = default;
    // Only down to y = bottom of the box.
    explicit SendAreaClipper(double bottom)
        : bottom_(bottom) {}

    QPainterPath clip(QSizeF size) const {
        return bottom_ ? voiceOverlay::sendAreaPath(size, *bottom_)
                       : voiceOverlay::sendAreaPath(size);
    }
    // The arch depends on the size alone; the cut goes with it.
    bool shouldReclip(const SendAreaClipper& previous) const { return bottom_ != previous.bottom_; }

private:
    std::optional<double> bottom_;
};
