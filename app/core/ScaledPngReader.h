// Decoding a PNG straight to a smaller size: rows are read one at a time and averaged into the
// rows of the target, so no pixel buffer of the whole image ever exists. A small, highly
// compressed file that unpacks to gigabytes then costs no more memory than its target.
#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include <optional>

namespace scaledPng {

// Whether the PNG's header announces interlacing (Adam7): its rows arrive in passes, so they
// cannot be averaged one at a time.
bool isInterlaced(QByteArrayView png);

// The image at exactly target (neither side above the image's own), each pixel the average of
// the source pixels under it, weighted by their opacity; straight alpha (Format_ARGB32), with
// the file's ICC profile. nullopt for an interlaced PNG. Throws AppException when the data is
// damaged or the target does not fit the image.
std::optional<QImage> read(QByteArrayView png, QSize target);

} // namespace scaledPng
