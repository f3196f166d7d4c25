// The outline of a hold-to-talk release target; the right-hand one is mirrored.
#pragma once

#include "voice/VoiceOverlayGeometry.h"

class VoiceTargetClipper final {
public:
    explicit VoiceTargetClipper(bool mirrored)
        : mirrored_(mirrored) {}

    bool mirrored() const { return mirrored_; }
    QPainterPath clip(QSizeF size) const { return voiceOverlay::targetPath(size, mirrored_); }
    // For the same size the outline changes only with the side.
    bool shouldReclip(const VoiceTargetClipper& previous) const {
        return mirrored_ != previous.mirrored_;
    }

private:
    bool mirrored_;
};
