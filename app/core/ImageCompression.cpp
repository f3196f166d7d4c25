#include "core/ImageCompression.h"

#include "core/DecoderBudget.h"
#include "core/Errors.h"
#include "core/ScaledPngReader.h"
#include "core/Worker.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

namespace imageCompression {
namespace {

quint32 bigEndian32(QByteArrayView bytes, qsizetype at) {
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16) |
           (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
}

quint32 littleEndian32(QByteArrayView bytes, qsizetype at) {
    return quint32(quint8(bytes[at])) | (quint32(quint8(bytes[at + 1])) << 8) |
           (quint32(quint8(bytes[at + 2])) << 16) | (quint32(quint8(bytes[at + 3])) << 24);
}

bool jpegComplete(QByteArrayView bytes) {
    const qsizetype size = bytes.size();
    qsizetype at = 2; // after SOI
    while (true) {
        if (at >= size || quint8(bytes[at]) != 0xFF) {
            return false;
        }
        while (at < size && quint8(bytes[at]) == 0xFF) {
            ++at; // fill bytes
        }
        if (at >= size) {
            return false;
        }
        const quint8 marker = quint8(bytes[at++]);
        if (marker == 0xD9) {
            return true;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue; // no length
        }
        if (at + 2 > size) {
            return false;
        }
        const qsizetype length = (qsizetype(quint8(bytes[at])) << 8) | quint8(bytes[at + 1]);
        if (length < 2 || at + length > size) {
            return false;
        }
        at += length;
        if (marker != 0xDA) {
            continue;
        }
        // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a
        // restart marker.
        while (true) {
            const char* found =
                static_cast<const char*>(std::memchr(bytes.data() + at, 0xFF, size - at));
            if (found == nullptr) {
                return false;
            }
            at = found - bytes.data();
            if (at + 1 >= size) {
                return false;
            }
            const quint8 next = quint8(bytes[at + 1]);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                at += next == 0xFF ? 1 : 2;
                continue;
            }
            break;
        }
    }
}

// Walks the PNG chunks; gives the number of frames an acTL chunk announces (0 without one).
bool pngWalk(QByteArrayView bytes, quint32* animationFrames) {
    const qsizetype size = bytes.size();
    qsizetype at = 8;
    bool seenImageData = false;
    while (at + 12 <= size) {
        const quint32 length = bigEndian32(bytes, at);
        if (length > 0x7FFFFFFFu || qsizetype(length) > size - at - 12) {
            return false;
        }
        const QByteArrayView type = bytes.sliced(at + 4, 4);
        if (type == "acTL" && !seenImageData && length >= 8 && animationFrames != nullptr) {
            *animationFrames = bigEndian32(bytes, at + 8);
        }
        if (type == "IDAT") {
            seenImageData = true;
        }
        if (type == "IEND") {
            return seenImageData;
        }
        at += 12 + qsizetype(length);
    }
    return false;
}

bool gifSubBlocks(QByteArrayView bytes, qsizetype& at) {
    while (true) {
        if (at >= bytes.size()) {
            return false;
        }
        const qsizetype length = quint8(bytes[at++]);
        if (length == 0) {
            return true;
        }
        if (length > bytes.size() - at) {
            return false;
        }
        at += length;
    }
}

bool gifComplete(QByteArrayView bytes) {
    const qsizetype size = bytes.size();
    if (size < 13) {
        return false;
    }
    qsizetype at = 13;
    const quint8 screenFlags = quint8(bytes[10]);
    if (screenFlags & 0x80) {
        at += 3 * (qsizetype(1) << ((screenFlags & 0x07) + 1));
    }
    bool seenImage = false;
    while (at < size) {
        const quint8 block = quint8(bytes[at++]);
        if (block == 0x3B) {
            return seenImage;
        }
        if (block == 0x21) {
            if (at >= size) {
                return false;
            }
            ++at; // label
            if (!gifSubBlocks(bytes, at)) {
                return false;
            }
        } else if (block == 0x2C) {
            if (at + 9 > size) {
                return false;
            }
            const quint8 imageFlags = quint8(bytes[at + 8]);
            at += 9;
            if (imageFlags & 0x80) {
                at += 3 * (qsizetype(1) << ((imageFlags & 0x07) + 1));
            }
            ++at; // LZW minimum code size
            if (!gifSubBlocks(bytes, at)) {
                return false;
            }
            seenImage = true;
        } else {
            return false;
        }
    }
    // Every block is whole and only the trailer byte is missing: viewers show such files.
    return seenImage;
}

// Walks the RIFF chunks of a WEBP file; counts ANMF frames.
bool webpWalk(QByteArrayView bytes, int* frames) {
    if (bytes.size() < 12) {
        return false;
    }
    const quint32 riffLength = littleEndian32(bytes, 4);
    if (riffLength < 4 || qint64(riffLength) > qint64(bytes.size()) - 8) {
        return false;
    }
    const qsizetype end = 8 + qsizetype(riffLength);
    qsizetype at = 12;
    bool seenChunk = false;
    while (at + 8 <= end) {
        const quint32 length = littleEndian32(bytes, at + 4);
        if (qint64(length) > qint64(end - at - 8)) {
            return false;
        }
        if (frames != nullptr && bytes.sliced(at, 4) == "ANMF") {
            ++*frames;
        }
        seenChunk = true;
        at += 8 + qsizetype(length) + (length & 1);
    }
    return seenChunk;
}

const char* qtFormat(const QString& mimeType) {
    if (mimeType == u"image/jpeg") {
        return "jpeg";
    }
    if (mimeType == u"image/png") {
        return "png";
    }
    if (mimeType == u"image/webp") {
        return "webp";
    }
    return "gif";
}

bool hasTransparentPixel(const QImage& image) {
    if (!image.hasAlphaChannel()) {
        return false;
    }
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255) {
                return true;
            }
        }
    }
    return false;
}

QByteArray encode(const QImage& image, const char* format, int quality) {
    QByteArray result;
    QBuffer buffer(&result);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) {
        writer.setQuality(quality);
    }
    if (!writer.write(image)) {
        throw AppException(QStringLiteral("image encoding failed: ") + writer.errorString());
    }
    return result;
}

qint64 pixelBytes(QSize size) {
    return qint64(size.width()) * size.height() * 4;
}

// The size a decoder fills before the image is at its target size: the target itself where
// PNG rows are averaged as they are read, the nearest of the JPEG decoder's own scales (1/2,
// 1/4, 1/8) at or above the target, anything else in full.
QSize decodedSize(const QString& mimeType, QSize size, QSize target, bool averagesRows) {
    if (averagesRows) {
        return target;
    }
    if (mimeType == u"image/jpeg" && target != size) {
        const int ratio = std::min(size.width() / target.width(), size.height() / target.height());
        const int denominator = ratio < 2 ? 1 : ratio < 4 ? 2 : ratio < 8 ? 4 : 8;
        return QSize((size.width() + denominator - 1) / denominator,
                     (size.height() + denominator - 1) / denominator);
    }
    return size;
}

// What the header tells before anything is decoded.
struct Plan {
    QSize size;   // as stored
    QSize target; // the size it is decoded at
    // A PNG to shrink whose rows can be averaged as they are read (not interlaced).
    bool averagesRows = false;
    // The pixel memory the job holds at its peak: what the decoder fills, then the scaled image
    // with its converted copy.
    qint64 decoderBytes = 0;
};

// nullopt when the input is stored as it is: small, a GIF, or more than one frame.
std::optional<Plan> inspect(const QByteArray& bytes, const QString& mimeType) {
    if (!isStructurallyComplete(bytes, mimeType)) {
        throw AppException(QStringLiteral("the image data is incomplete"));
    }
    if (bytes.size() <= smallInputBytes || mimeType == u"image/gif" ||
        isAnimatedContainer(bytes, mimeType)) {
        return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, qtFormat(mimeType));
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        throw AppException(QStringLiteral("the image header cannot be read"));
    }
    if (reader.imageCount() > 1) {
        return std::nullopt;
    }
    const QSize target = chatImageTargetSize(size.width(), size.height());
    const bool averagesRows =
        mimeType == u"image/png" && target != size && !scaledPng::isInterlaced(bytes);
    // The row averager never allocates the whole image, so Qt's allocation limit would not
    // refuse an absurd size for it: the same limit applies here.
    if (averagesRows && pixelBytes(size) > qint64(decoderAllocationLimitMb) << 20) {
        throw AppException(QStringLiteral("the image is too large to decode"));
    }
    return Plan{size, target, averagesRows,
                pixelBytes(decodedSize(mimeType, size, target, averagesRows)) +
                    2 * pixelBytes(target)};
}

QImage decode(const QByteArray& bytes, const QString& mimeType, const Plan& plan) {
    if (plan.averagesRows) {
        if (std::optional<QImage> image = scaledPng::read(bytes, plan.target)) {
            return std::move(*image);
        }
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, qtFormat(mimeType));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    if (plan.target != plan.size) {
        reader.setScaledSize(plan.target);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw AppException(QStringLiteral("the image cannot be decoded: ") + reader.errorString());
    }
    return image;
}

ChatImage encodeForChat(const QImage& image, const QString& inputType) {
    if (hasTransparentPixel(image)) {
        return {encode(image, "png", -1), QStringLiteral("image/png")};
    }
    const QImage opaque =
        image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image;
    QByteArray jpeg = encode(opaque, "jpeg", 85);
    if (inputType == u"image/png") {
        QByteArray png = encode(opaque, "png", -1);
        if (double(png.size()) <= 1.25 * double(jpeg.size())) {
            return {std::move(png), QStringLiteral("image/png")};
        }
    }
    return {std::move(jpeg), QStringLiteral("image/jpeg")};
}

} // namespace

bool isStructurallyComplete(QByteArrayView bytes, const QString& mimeType) {
    if (mimeType == u"image/jpeg") {
        return bytes.size() >= 4 && jpegComplete(bytes);
    }
    if (mimeType == u"image/png") {
        return pngWalk(bytes, nullptr);
    }
    if (mimeType == u"image/gif") {
        return gifComplete(bytes);
    }
    if (mimeType == u"image/webp") {
        return webpWalk(bytes, nullptr);
    }
    return false;
}

bool isAnimatedContainer(QByteArrayView bytes, const QString& mimeType) {
    if (mimeType == u"image/png") {
        quint32 frames = 0;
        return pngWalk(bytes, &frames) && frames > 1;
    }
    if (mimeType == u"image/webp") {
        int frames = 0;
        return webpWalk(bytes, &frames) && frames > 1;
    }
    return false;
}

void configureDecoder() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(decoderAllocationLimitMb); });
}

} // namespace imageCompression

QSize chatImageTargetSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        return QSize(std::max(1, width), std::max(1, height));
    }
    const qint64 evenWidth = qint64(width) + width % 2;
    const qint64 evenHeight = qint64(height) + height % 2;
    const qint64 longSide = std::max(evenWidth, evenHeight);
    const qint64 shortSide = std::min(evenWidth, evenHeight);
    const double ratio = double(shortSide) / double(longSide);
    qint64 sample = 1;
    if (ratio > 0.5625) {
        if (longSide < 1664) {
            sample = 1;
        } else if (longSide < 4990) {
            sample = 2;
        } else if (longSide < 10240) {
            sample = 4;
        } else {
            sample = std::max<qint64>(1, longSide / 1280);
        }
    } else if (ratio > 0.5) {
        sample = std::max<qint64>(1, longSide / 1280);
    } else {
        sample = std::max<qint64>(1, (shortSide + 1279) / 1280);
    }
    const double scale =
        std::min(1.0 / double(sample), std::sqrt(10240000.0 / (double(width) * double(height))));
    const auto side = [scale](int value) {
        return int(std::max<double>(1.0, std::floor(double(value) * scale)));
    };
    return QSize(side(width), side(height));
}

namespace {

struct InspectJob {
    QByteArray bytes;
    QString mimeType;
    std::optional<imageCompression::Plan> operator()() const {
        return imageCompression::inspect(bytes, mimeType);
    }
};

// Decoding and encoding run as one job on a worker thread: the decoded pixels never leave it.
struct CompressJob {
    QByteArray bytes;
    QString mimeType;
    imageCompression::Plan plan;
    ChatImage operator()() const {
        QImage image = imageCompression::decode(bytes, mimeType, plan);
        // 32-bit pixels, with straight alpha where there is any.
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                              : QImage::Format_RGB32);
        if (image.isNull()) {
            return {bytes, mimeType};
        }
        ChatImage encoded = imageCompression::encodeForChat(image, mimeType);
        image = QImage();
        if (encoded.bytes.size() >= bytes.size()) {
            return {bytes, mimeType};
        }
        return encoded;
    }
};

} // namespace

QCoro::Task<ChatImage> compressChatImage(QByteArray bytes, QString mimeType) {
    imageCompression::configureDecoder();
    // Every task is started in its own statement and then awaited: GCC 12 destroys a temporary
    // argument of a coroutine call inside a co_await expression twice.
    InspectJob inspect{bytes, mimeType};
    auto inspecting = worker::run(std::move(inspect));
    const std::optional<imageCompression::Plan> plan = co_await std::move(inspecting);
    if (!plan) {
        co_return ChatImage{std::move(bytes), std::move(mimeType)};
    }
    // The decoding of every image job together stays within one budget: past it, a job waits
    // for the others to finish.
    auto reserving = DecoderBudget::instance().reserve(plan->decoderBytes);
    const DecoderBudget::Reservation reservation = co_await std::move(reserving);
    CompressJob job{std::move(bytes), std::move(mimeType), *plan};
    auto compressing = worker::run(std::move(job));
    ChatImage result = co_await std::move(compressing);
    co_return result;
}
