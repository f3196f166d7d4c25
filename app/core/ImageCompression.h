// Shrinking attached images before they are stored: large photos are decoded at a smaller size
// and re-encoded as JPEG, or as PNG where transparency or a better PNG size calls for it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QSize>
#include <QString>

struct ChatImage {
    QByteArray bytes;
    QString mimeType;
};

// The bytes and type to store for an image of type mimeType ("image/jpeg", "image/png",
// "image/gif" or "image/webp"). Small inputs, GIFs, animated images and results that would not
// be shorter come back unchanged. Throws when the image is damaged or cannot be decoded or
// encoded. Decoding and encoding run on worker threads.
QCoro::Task<ChatImage> compressChatImage(QByteArray bytes, QString mimeType);

// The size an image of width x height is decoded at.
QSize chatImageTargetSize(int width, int height);

namespace imageCompression {

// Inputs up to this length are never decoded.
inline constexpr qsizetype smallInputBytes = 102400;
// The decoder refuses to allocate more than this for one image (Qt's own default would refuse
// full-size decodes of large camera photos in PNG or WEBP): about 134 megapixels at four bytes,
// far above any camera and far below what a decompression bomb asks for.
inline constexpr int decoderAllocationLimitMb = 512;

// Whether the container's structure is complete: every segment or chunk lies inside the
// data and the end marker is present (JPEG EOI, PNG IEND, GIF trailer, the RIFF length). Data
// after the end marker does not count; a GIF whose blocks are whole may lack its trailer.
bool isStructurallyComplete(QByteArrayView bytes, const QString& mimeType);
// An animated PNG (acTL with more than one frame) or WEBP (more than one ANMF frame).
bool isAnimatedContainer(QByteArrayView bytes, const QString& mimeType);

// Replaces Qt's decoder allocation limit; done once, before the first decode.
void configureDecoder();

} // namespace imageCompression
