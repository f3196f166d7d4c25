/*
 * Makes image test data that can be chained: a drawn gradient is encoded into bytes in memory, and
 * a finished JPEG can then get an orientation tag without being encoded again. No state is shared,
 * and the noise comes from a seeded generator, so equal arguments draw equal pixels.
 */
#include "TestImages.h"

#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>

namespace testimages {

QByteArray encode(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) {
        writer.setQuality(quality);
    }
    writer.write(image);
    return bytes;
}

QImage photo(int width, int height, int noise, QImage::Format format, quint32 seed) {
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // With noise 3 the draw is 0 to 6, so the jitter is -3 to 3. One value serves all
            // three channels of a pixel.
            const int jitter = noise > 0 ? int(random.bounded(2 * noise + 1)) - noise : 0;
            const auto channel = [jitter](int value) { return std::clamp(value + jitter, 0, 255); };
            // The max keeps an image one pixel wide or high from dividing by zero.
            line[x] = qRgb(channel(x * 255 / std::max(1, width - 1)),
                           channel(y * 255 / std::max(1, height - 1)),
                           channel(((x + y) * 255 / std::max(1, width + height - 2))));
        }
    }
    return image.convertToFormat(format);
}

QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation) {
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8);
    tiff.append("\x00\x01", 2);                         // one entry
    tiff.append("\x01\x12\x00\x03\x00\x00\x00\x01", 8); // Orientation, SHORT, count 1
    tiff.append(char(orientation >> 8)).append(char(orientation & 0xFF)).append("\x00\x00", 2);
    tiff.append("\x00\x00\x00\x00", 4); // no next IFD
    QByteArray segment("Exif\x00\x00", 6);
    segment.append(tiff);
    // The length counts its own two bytes but not the marker: 6 + 26 + 2 = 34, written as 00 22.
    const int length = int(segment.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    app1.append(char(length >> 8)).append(char(length & 0xFF)).append(segment);
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

} // namespace testimages
