// Generated images for the attachment and image compression tests.
#pragma once

#include <QByteArray>
#include <QImage>

namespace testimages {

// quality -1 leaves the writer's default; for PNG 100 means no compression.
QByteArray encode(const QImage& image, const char* format, int quality = -1);
// A smooth gradient with noise of the given amplitude (0 = none): larger amplitudes make
// files that compress worse.
QImage photo(int width, int height, int noise, QImage::Format format = QImage::Format_RGB32,
             quint32 seed = 1);
// The JPEG with an EXIF block whose orientation tag has the given value, right after SOI.
QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation);

} // namespace testimages
