/*
 * Decodes attachment pictures, scaled down by width, and caches thumbnails by file name. load
 * reads the announced size, reserves memory for it and only then runs decodeFile on a worker.
 * thumbnail finds the file's path and hands over to resolve, which answers from the cache or loads
 * and stores the picture. A failed thumbnail is stored as a null image, so it is not tried again
 * while the entry stays.
 */
#include "chat/AttachmentImages.h"

#include "core/AttachmentStore.h"
#include "core/DecoderBudget.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/ImageCompression.h"
#include "core/Logging.h"
#include "core/Worker.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace attachmentImages {
namespace {

const QString unavailable = QStringLiteral("attachment image unavailable");

// The first size test spares reading a file that is too large. Reading one byte beyond the limit
// catches a file that grew after it; one of exactly the limit passes.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > AttachmentStore::imageReadLimit) {
        throw AppException(unavailable);
    }
    QByteArray bytes = file.read(AttachmentStore::imageReadLimit + 1);
    if (bytes.size() > AttachmentStore::imageReadLimit) {
        throw AppException(unavailable);
    }
    return bytes;
}

// What the file announces, read from its header alone.
QSize announcedSizeAt(const QString& path) {
    // An unreadable header gives an invalid size, which load turns into an exception.
    QImageReader reader(path);
    return reader.size();
}

} // namespace

QImage decodeFile(const QString& path, const QString& mimeType, int maxWidth) {
    imageCompression::configureDecoder();
    QByteArray bytes = readAll(path);
    // The type found in the bytes wins; the given mimeType counts only when none is recognised.
    const QString sniffed = AttachmentStore::sniffMimeType(bytes).value_or(mimeType);
    if (!imageCompression::isStructurallyComplete(bytes, sniffed)) {
        throw AppException(unavailable);
    }
    // The buffer reads from bytes without copying, so bytes must outlive the reader.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        throw AppException(unavailable);
    }
    if (size.width() > maxWidth) {
        // With maxWidth 400, 4000 x 3000 becomes 400 x 300, while 10000 x 10 would get height 0
        // and is raised to 1. The product is taken in 64 bits because it can exceed an int.
        const qint64 height = qMax<qint64>(1, qint64(size.height()) * maxWidth / size.width());
        reader.setScaledSize(QSize(maxWidth, int(height)));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw AppException(unavailable);
    }
    return image;
}

QCoro::Task<QImage> load(QString path, QString mimeType, int maxWidth) {
    // Reserved for the whole picture: decoders of some formats unpack it in full before
    // scaling, and one that announces more than the budget fails here, before any decoding.
    auto probe = [path] { return announcedSizeAt(path); };
    auto probing = worker::run(std::move(probe));
    const QSize size = co_await std::move(probing);
    if (!size.isValid() || size.isEmpty()) {
        throw AppException(unavailable);
    }
    // Four bytes per pixel: 8000 x 6000 reserves 192,000,000. The cast comes first so that the
    // whole product is 64-bit.
    auto reserving = DecoderBudget::instance().reserve(qint64(size.width()) * size.height() * 4);
    // Kept in a local so that it lasts until the decode below has finished; a discarded temporary
    // would be gone before it starts.
    const DecoderBudget::Reservation reservation = co_await std::move(reserving);
    auto job = [path, mimeType, maxWidth] { return decodeFile(path, mimeType, maxWidth); };
    auto decoding = worker::run(std::move(job));
    co_return co_await std::move(decoding);
}

} // namespace attachmentImages

namespace {
constexpr int cacheCostLimitKb = 48 * 1024;

int costKb(const QImage& image) {
    // At least 1, so that null images also count towards the limit. A 400 x 300 image at four
    // bytes per pixel costs 468.
    return qMax(1, int(image.sizeInBytes() / 1024));
}
} // namespace

AttachmentThumbnails::AttachmentThumbnails(AttachmentStore& store)
    : store_(store)
    , cache_(std::make_shared<Cache>(cacheCostLimitKb)) {}

AttachmentThumbnails& AttachmentThumbnails::instance() {
    static AttachmentThumbnails thumbnails(AttachmentStore::instance());
    return thumbnails;
}

// An empty result means not tried yet or evicted; a null image means that loading failed.
std::optional<QImage> AttachmentThumbnails::cached(const QString& fileName) const {
    if (const QImage* image = cache_->images.object(fileName)) {
        return *image;
    }
    return std::nullopt;
}

QCoro::Task<QImage> AttachmentThumbnails::thumbnail(ChatAttachment attachment) {
    std::optional<QString> path;
    if (!cached(attachment.fileName)) {
        try {
            // A failed lookup is only logged. path then stays empty, and resolve stores a null
            // image for this name.
            path = store_.file(attachment);
        } catch (...) {
            logSwallowed(logChat(), "attachment thumbnail", std::current_exception());
        }
    }
    return resolve(cache_, std::move(attachment), std::move(path));
}

// Holds its own share of the cache, which therefore stays alive across the co_await even if the
// owner is destroyed meanwhile.
QCoro::Task<QImage> AttachmentThumbnails::resolve(std::shared_ptr<Cache> cache,
                                                  ChatAttachment attachment,
                                                  std::optional<QString> path) {
    if (const QImage* known = cache->images.object(attachment.fileName)) {
        co_return *known;
    }
    ++cache->decodes;
    QImage image;
    if (path) {
        try {
            auto loading = attachmentImages::load(*path, attachment.mimeType,
                                                  attachmentImages::thumbnailWidth);
            image = co_await std::move(loading);
        } catch (...) {
            logSwallowed(logChat(), "attachment thumbnail", std::current_exception());
        }
    }
    // insert takes ownership and may delete kept at once if its cost exceeds the limit, so the
    // result is returned from image and kept is not touched afterwards.
    auto* kept = new QImage(image);
    cache->images.insert(attachment.fileName, kept, costKb(*kept));
    co_return image;
}
