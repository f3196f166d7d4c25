// Decoding attached images for the tiles and the preview: off the UI thread, within the
// decoder's allocation limit and the shared decoding budget, and never from a file whose
// structure is incomplete, so truncated files and bombs end as a failure instead of a picture.
#pragma once

#include "core/ChatAttachment.h"

#include <QCache>
#include <QCoroTask>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>

class AttachmentStore;

namespace attachmentImages {
inline constexpr int thumbnailWidth = 256;
inline constexpr int previewMaxWidth = 2048;

// The image in the file, decoded at most maxWidth wide. Throws AppException for anything that
// cannot be shown. Blocking: call it on a worker thread.
QImage decodeFile(const QString& path, const QString& mimeType, int maxWidth);

// decodeFile on a worker thread, after a reservation of the shared decoding budget.
QCoro::Task<QImage> load(QString path, QString mimeType, int maxWidth);
} // namespace attachmentImages

// Thumbnails by stored file name, resolved and decoded once: a rebuilt strip takes them from
// here. A file that failed keeps its failure (a null image), so it is not tried again.
class AttachmentThumbnails final {
public:
    explicit AttachmentThumbnails(AttachmentStore& store);

    // The application's thumbnails over the application's store.
    static AttachmentThumbnails& instance();

    AttachmentStore& store() const { return store_; }

    // A thumbnail already known: an image, a null image for a failure, or none when unknown.
    std::optional<QImage> cached(const QString& fileName) const;

    // The thumbnail, decoded when it is not known yet; a null image when it cannot be shown.
    QCoro::Task<QImage> thumbnail(ChatAttachment attachment);

    // How many decodes were started, for tests and the benchmark.
    int decodes() const { return cache_->decodes; }

private:
    // Shared with the decodes under way, which may end after this object is gone.
    struct Cache {
        explicit Cache(int maxCostKb)
            : images(maxCostKb) {}
        QCache<QString, QImage> images;
        int decodes = 0;
    };
    static QCoro::Task<QImage> resolve(std::shared_ptr<Cache> cache, ChatAttachment attachment,
                                       std::optional<QString> path);

    AttachmentStore& store_;
    std::shared_ptr<Cache> cache_;
};
