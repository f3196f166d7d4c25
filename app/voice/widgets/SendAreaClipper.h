// The arched outline of the hold-to-talk send area.
#pragma once

#include "voice/VoiceOverlayGeometry.h"

class SendAreaClipper final {
public:
    QPainterPath clip(QSizeF size) const { return voiceOverlay::sendAreaPath(size); }
    // The arch depends on the size alone.
    bool shouldReclip(const SendAreaClipper&) const { return false; }
};
