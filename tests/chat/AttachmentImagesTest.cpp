/*
 * Checks how attached images are decoded, both directly through attachmentImages::load and through
 * the AttachmentThumbnails cache. The tests write real files with AttachmentFiles, find them
 * through an AttachmentStore and await the decoding. Broken input is made by cutting a good JPEG
 * or by building a PNG by hand with valid checksums. The two routes fail differently: load throws
 * an AppException, while a thumbnail comes back as a null image.
 */
#include "chat/AttachmentImages.h"

#include "core/AttachmentStore.h"
#include "core/Errors.h"

#include "support/Async.h"
#include "support/AttachmentFiles.h"
#include "support/TestImages.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// The checksum PNG uses, worked out bit by bit. The expression 0u - (crc & 1u) is all ones when
// the lowest bit is set and zero otherwise, so the polynomial is applied only when a one is
// shifted out.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // The cast matters where char is signed: 0x89 would otherwise widen to 0xFFFFFF89 and
        // change the upper bits too.
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// The length in front counts the data alone, but the checksum covers type and data. An empty IEND
// therefore has length 0 and takes 12 bytes in all.
QByteArray chunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    out += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(type + data), crc.data());
    return out + crc;
}

// A well-formed PNG whose header announces width x height over a few bytes of pixels.
QByteArray pngAnnouncing(quint32 width, quint32 height) {
    // The last three bytes, compression, filter and interlace method, stay zero.
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 2; // RGB
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", QByteArray::fromHex("78da63000000010001")) + chunk("IEND", {});
}

class AttachmentImagesTest : public ::testing::Test {
protected:
    ChatAttachment jpeg(const char* name, int width, int height) {
        return files.write(QString::fromLatin1(name), QStringLiteral("image/jpeg"),
                           testimages::encode(testimages::photo(width, height, 4), "JPEG"), "jpg");
    }
    // The order of these members matters: the store is built from the folder and the cache from
    // the store, and they are destroyed in reverse.
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    AttachmentThumbnails thumbnails{store};
};

// The thumbnail is 256 wide and keeps the proportions, 900 * 256 / 1200 = 192. The preview allows
// 2048, more than the photo has, and the photo is not enlarged.
TEST_F(AttachmentImagesTest, APhotoIsDecodedAtTheWidthAsked) {
    const ChatAttachment photo = jpeg("p.jpg", 1200, 900);
    const QImage thumbnail = await(thumbnails.thumbnail(photo));
    EXPECT_EQ(thumbnail.size(), QSize(256, 192));
    const QImage preview = await(attachmentImages::load(store.file(photo), photo.mimeType, 2048));
    EXPECT_EQ(preview.size(), QSize(1200, 900));
}

TEST_F(AttachmentImagesTest, BadImagesFailInsteadOfShowingAPicture) {
    const QByteArray good = testimages::encode(testimages::photo(400, 300, 4), "JPEG");
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* mime;
    };
    // The bomb announces 10,000,000,000 pixels, about 40 GB at four bytes each. The lying header
    // has a plausible size, so it is the missing pixel data that has to make it fail. The
    // truncated JPEG must not pass as a partly drawn picture.
    const Case cases[] = {
        {"truncated", good.left(good.size() / 2), "image/jpeg"},
        {"header only", good.left(200), "image/jpeg"},
        {"not an image", "plain words", "image/png"},
        {"bomb", pngAnnouncing(100000, 100000), "image/png"},
        {"lying header", pngAnnouncing(4000, 3000), "image/png"},
    };
    for (const Case& c : cases) {
        const ChatAttachment attachment =
            files.write(QStringLiteral("bad"), QString::fromLatin1(c.mime), c.bytes, "png");
        EXPECT_TRUE(await(thumbnails.thumbnail(attachment)).isNull()) << c.what;
        EXPECT_THROW(
            await(attachmentImages::load(store.file(attachment), attachment.mimeType, 2048)),
            AppException)
            << c.what;
    }
}

TEST_F(AttachmentImagesTest, ADeletedFileFails) {
    const ChatAttachment photo = jpeg("p.jpg", 300, 200);
    // Deleted before the first request, so no cached thumbnail can hide the missing file.
    QFile::remove(store.file(photo));
    EXPECT_TRUE(await(thumbnails.thumbnail(photo)).isNull());
}

TEST_F(AttachmentImagesTest, EachFileIsDecodedOnceWhetherItWorkedOrNot) {
    const ChatAttachment photo = jpeg("p.jpg", 300, 200);
    const ChatAttachment broken =
        files.write(QStringLiteral("b.png"), QStringLiteral("image/png"), "no", "png");
    EXPECT_EQ(thumbnails.cached(photo.fileName), std::nullopt);
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(await(thumbnails.thumbnail(photo)).isNull());
        EXPECT_TRUE(await(thumbnails.thumbnail(broken)).isNull());
    }
    // Six requests, two decodes: the failed one is remembered as well and isn't tried again.
    EXPECT_EQ(thumbnails.decodes(), 2);
    ASSERT_TRUE(thumbnails.cached(photo.fileName).has_value());
    EXPECT_FALSE(thumbnails.cached(photo.fileName)->isNull());
}

} // namespace

namespace {

// Uses no fixture because the test itself has to decide when the cache is destroyed.
TEST(AttachmentThumbnailsLifetime, ADecodeMayOutliveItsCache) {
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    const ChatAttachment photo =
        files.write(QStringLiteral("p.jpg"), QStringLiteral("image/jpeg"),
                    testimages::encode(testimages::photo(640, 480, 4), "JPEG"), "jpg");
    auto thumbnails = std::make_unique<AttachmentThumbnails>(store);
    QCoro::Task<QImage> decoding = thumbnails->thumbnail(photo);
    // The task is still held at this point, so it must finish without touching the destroyed
    // cache. The store and the files stay alive until the end of the test.
    thumbnails.reset();
    EXPECT_EQ(await(std::move(decoding)).width(), 256);
}

} // namespace
