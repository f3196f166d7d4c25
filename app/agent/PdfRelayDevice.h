// The paint device in front of a PDF relay: it measures as the writer behind it does, so that a
// painter opened on it sets up the same window and resolution.
#pragma once

#include "agent/PdfPaintRelay.h"

#include <QPaintDevice>

class QPainter;

class PdfRelayDevice final : public QPaintDevice {
public:
    // The target's painter must be active and outlive the device.
    explicit PdfRelayDevice(QPainter& target);

    QPaintEngine* paintEngine() const override;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    const QPaintDevice& device_;
    mutable PdfPaintRelay engine_;
};
