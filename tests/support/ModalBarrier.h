// What a desktop modal popup's barrier does to the pixels beside its content.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>

namespace testsupport {

// The colour under the barrier as it shows through it: black at 54 % (8A000000) over it,
// blended as the raster engine blends into an image of this format.
inline QColor throughBarrier(const QColor& under, QImage::Format format) {
    QImage image(1, 1, format);
    image.fill(under);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor::fromRgba(0x8A000000));
    painter.end();
    return image.pixelColor(0, 0);
}

} // namespace testsupport
