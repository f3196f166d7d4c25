/*
 * Stands in for the target painter's device: a painter opened on it gets the relay engine from
 * paintEngine(), while metric() answers with the real device's sizes and resolutions. Both the
 * device and the engine are bound to the same target painter, whose device is read once, on
 * construction.
 */
#include "agent/PdfRelayDevice.h"

#include <QPainter>

PdfRelayDevice::PdfRelayDevice(QPainter& target)
    : device_(*target.device())
    , engine_(target) {}

QPaintEngine* PdfRelayDevice::paintEngine() const {
    return &engine_;
}

int PdfRelayDevice::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth:
        return device_.width();
    case PdmHeight:
        return device_.height();
    case PdmWidthMM:
        return device_.widthMM();
    case PdmHeightMM:
        return device_.heightMM();
    case PdmNumColors:
        return device_.colorCount();
    case PdmDepth:
        return device_.depth();
    case PdmDpiX:
        return device_.logicalDpiX();
    case PdmDpiY:
        return device_.logicalDpiY();
    case PdmPhysicalDpiX:
        return device_.physicalDpiX();
    case PdmPhysicalDpiY:
        return device_.physicalDpiY();
    case PdmDevicePixelRatio:
        return device_.devicePixelRatio();
    case PdmDevicePixelRatioScaled:
        // The scaled form carries a fractional ratio in an integer, which the plain ratio above
        // cannot.
        return int(device_.devicePixelRatioF() * devicePixelRatioFScale());
    }
    return QPaintDevice::metric(metric);
}
