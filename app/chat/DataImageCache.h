// The data: images of rendered Markdown, decoded once and shared by every view, so that a reply's
// row built again (stored after it streamed, scrolled back into view) shows its pictures at once.
// Decoding runs off the UI thread within the process's decoding budget, at most as wide as the
// view that asked; a picture that cannot be decoded is remembered as such and not tried again.
#pragma once

#include "chat/MarkdownImages.h"

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class DataImageCache final : public QObject {
    Q_OBJECT
public:
    // The decoded pictures kept, in KiB: some dozens of pictures at the width of a reply.
    static constexpr int costLimitKb = 64 * 1024;

    explicit DataImageCache(QObject* parent = nullptr);

    // The cache of the application's views (used on the UI thread).
    static DataImageCache& instance();

    // What the cache has for one address.
    struct Lookup {
        // The best picture at hand, perhaps narrower than asked for while a wider one decodes;
        // none while nothing is decoded yet and when the data holds no picture.
        std::optional<QImage> picture;
        bool whole = false;   // the picture is at the image's own width
        bool pending = false; // a decode of it runs; decoded() tells when it ended
    };

    // The picture of a data: address (with its key) for a view width pixels wide. Starts a
    // decode when nothing is at hand, or only a narrower picture of a wider image.
    Lookup picture(const QByteArray& key, const QString& address, int width);

    // The cache's key of an address: a hash of the whole address.
    static QByteArray keyOf(const QString& address);

signals:
    // A decode of key ended, with a picture or with none.
    void decoded(const QByteArray& key);

private:
    struct Entry {
        QImage image; // null: the data holds no picture
        bool whole = false;
    };
    void start(const QString& address, const QByteArray& key, int width);

    QCache<QByteArray, Entry> entries_;
    QSet<QByteArray> running_;
};
