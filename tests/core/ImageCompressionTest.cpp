/*
 * Runs chat images through compressChatImage and checks which bytes and type come back: the input
 * itself, a smaller PNG or a JPEG. Inputs are generated photos and patterns, fixture files, and
 * files damaged or assembled by hand. Many tests first assert that the input is over the
 * small-input limit, since otherwise it would come back unchanged before reaching the rule under
 * test. Results are decoded without applying orientation, so that stored pixels are what is
 * judged. One test shares the process-wide decoder budget and must leave it empty.
 */
#include "core/ImageCompression.h"

#include "core/DecoderBudget.h"
#include "support/Async.h"
#include "support/TestImages.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(TAVRINE_TEST_DATA_DIR "/") + QString::fromLatin1(name));
    // ASSERT cannot be used in a function that returns a value. If the file does not open, the
    // empty result fails the caller's size assertion instead.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

QImage decodeAsStored(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader keeps a pointer to the buffer, so the buffer is declared first and destroyed
    // last. The format is detected from the content.
    QImageReader reader(&buffer);
    reader.setAutoTransform(false); // what is stored must be upright by itself
    return reader.read();
}

ChatImage compress(const QByteArray& bytes, const char* type) {
    // An exception from the job comes out of await here, which is what the EXPECT_ANY_THROW checks
    // rely on.
    return await(compressChatImage(bytes, QString::fromLatin1(type)));
}

} // namespace

TEST(ImageCompressionTest, TargetSizes) {
    struct Case {
        int width, height, targetWidth, targetHeight;
    };
    // Neighbouring rows pin the thresholds for nearly square images: 1662 is kept and 1663 halved,
    // 4988 is halved and 4989 quartered. Fractions are dropped, so 1663 / 2 = 831.5 gives 831 and
    // 4990 / 4 = 1247.5 gives 1247. In the 1280 x 10000 row both sides shrink by about 0.894, to
    // 1144 and 8944.
    const Case cases[] = {
        {4000, 3000, 2000, 1500},
        {3000, 4000, 1500, 2000},
        {6000, 4000, 1500, 1000},
        {1600, 1200, 1600, 1200},
        {1000, 3000, 1000, 3000},
        {5000, 5000, 1250, 1250},
        {4990, 4990, 1247, 1247},
        {4989, 4989, 1247, 1247},
        {4988, 4988, 2494, 2494},
        {1280, 10000, 1144, 8944},
        {1662, 1662, 1662, 1662},
        {1663, 1663, 831, 831}, // 1663 -> 1664
        {1664, 1664, 832, 832},
        {12800, 12800, 1280, 1280},
        {1920, 1080, 1920, 1080}, // r = 0.5625: L div 1280 = 1
        {3840, 2160, 1280, 720},  // r = 0.5625: 3840 div 1280 = 3
        {4000, 2000, 2000, 1000}, // r = 0.5: ceil(2000 / 1280) = 2
        {1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        const QSize target = chatImageTargetSize(c.width, c.height);
        EXPECT_EQ(target, QSize(c.targetWidth, c.targetHeight)) << c.width << "x" << c.height;
    }
}

TEST(ImageCompressionTest, WebpDecodingIsAvailable) {
    // WebP comes from a separate Qt plugin. If it is missing, this test says so directly, where
    // the damage tests below would fail less clearly.
    ASSERT_TRUE(QImageReader::supportedImageFormats().contains("webp"));
    const QByteArray webp = testimages::encode(testimages::photo(64, 48, 0), "webp");
    EXPECT_EQ(decodeAsStored(webp).size(), QSize(64, 48));
    QImageReader reader(QStringLiteral(TAVRINE_TEST_DATA_DIR "/animated_two_frames.webp"));
    // Counting two frames needs a plugin that understands animation, beyond decoding a still
    // picture.
    EXPECT_EQ(reader.imageCount(), 2);
}

TEST(ImageCompressionTest, SmallInputsAndGifsComeBackUnchanged) {
    const QByteArray small = testimages::encode(testimages::photo(150, 150, 4), "png", 100);
    // The limit is inclusive: an input of exactly this many bytes still counts as small.
    ASSERT_LE(small.size(), imageCompression::smallInputBytes);
    EXPECT_EQ(compress(small, "image/png").bytes, small);

    const QByteArray gif = testimages::encode(testimages::photo(500, 500, 60), "gif");
    if (!gif.isEmpty()) { // Qt may be built without a GIF writer
        // Being over the limit shows that the GIF is kept for its type and not for its size.
        ASSERT_GT(gif.size(), imageCompression::smallInputBytes);
        const auto result = compress(gif, "image/gif");
        EXPECT_EQ(result.bytes, gif);
        EXPECT_EQ(result.mimeType, QStringLiteral("image/gif"));
    }
}

TEST(ImageCompressionTest, TransparencyGivesPng) {
    QImage image = testimages::photo(400, 400, 3, QImage::Format_ARGB32);
    // One clear pixel among 160,000 is enough to rule out JPEG. The image needs a format with an
    // alpha channel, or setPixel would lose the transparency.
    image.setPixel(10, 10, qRgba(0, 0, 0, 0));
    const QByteArray input = testimages::encode(image, "png", 100);
    ASSERT_GT(input.size(), imageCompression::smallInputBytes);
    const auto result = compress(input, "image/png");
    EXPECT_EQ(result.mimeType, QStringLiteral("image/png"));
    EXPECT_LT(result.bytes.size(), input.size());
    // 400 x 400 is below the size where scaling starts, so the pixel is still found at the same
    // coordinates.
    EXPECT_EQ(qAlpha(decodeAsStored(result.bytes).pixel(10, 10)), 0);
}

TEST(ImageCompressionTest, OpaquePngBecomesJpegWhenPngIsMuchLonger) {
    const QByteArray input = testimages::encode(testimages::photo(400, 400, 12), "png", 100);
    ASSERT_GT(input.size(), imageCompression::smallInputBytes);
    const auto result = compress(input, "image/png");
    EXPECT_EQ(result.mimeType, QStringLiteral("image/jpeg"));
    // The size is unchanged, so the saving came from the format alone.
    EXPECT_EQ(decodeAsStored(result.bytes).size(), QSize(400, 400));
}

TEST(ImageCompressionTest, OpaquePngStaysPngWhenPngIsNearlyAsShort) {
    // Flat areas: PNG compresses them far better than JPEG does.
    QImage image(600, 600, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < 600; y += 40) {
        // Every other row of squares starts 40 pixels in: y = 40 gives 40 / 40 % 2 = 1, so x runs
        // 40, 120, 200 and so on. This makes a red and white checkerboard of 15 x 15 squares.
        for (int x = (y / 40 % 2) * 40; x < 600; x += 80) {
            for (int dy = 0; dy < 40; ++dy) {
                // The bounds checks matter only if the image size stops being a multiple of 40.
                for (int dx = 0; dx < 40 && x + dx < 600 && y + dy < 600; ++dx) {
                    image.setPixel(x + dx, y + dy, qRgb(200, 30, 30));
                }
            }
        }
    }
    const QByteArray input = testimages::encode(image, "png", 100);
    ASSERT_GT(input.size(), imageCompression::smallInputBytes);
    const auto result = compress(input, "image/png");
    EXPECT_EQ(result.mimeType, QStringLiteral("image/png"));
    EXPECT_LT(result.bytes.size(), input.size());
}

TEST(ImageCompressionTest, ResultThatIsNotShorterReturnsTheInput) {
    // 900 x 900 is not scaled down and the JPEG is already heavily compressed, so encoding it
    // again has nothing to gain.
    const QByteArray input = testimages::encode(testimages::photo(900, 900, 120), "jpeg", 40);
    ASSERT_GT(input.size(), imageCompression::smallInputBytes);
    const auto result = compress(input, "image/jpeg");
    EXPECT_EQ(result.bytes, input);
    EXPECT_EQ(result.mimeType, QStringLiteral("image/jpeg"));
}

TEST(ImageCompressionTest, LargePhotoIsScaledToTheTargetSize) {
    const QByteArray input = testimages::encode(testimages::photo(4000, 3000, 6), "jpeg", 95);
    const auto result = compress(input, "image/jpeg");
    EXPECT_EQ(result.mimeType, QStringLiteral("image/jpeg"));
    // The first row of the size table, now end to end. An input returned unchanged would decode to
    // 4000 x 3000 and fail here.
    EXPECT_EQ(decodeAsStored(result.bytes).size(), QSize(2000, 1500));
}

TEST(ImageCompressionTest, ExifRotatedJpegComesOutUpright) {
    // Left half red, right half blue; orientation 6 means "turn 90 degrees clockwise to show".
    QImage image = testimages::photo(800, 400, 10);
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 800; ++x) {
            // Dividing by 8 leaves at most 31 in the weaker channels against 220 in the strong
            // one, so the halves stay distinct after lossy encoding. The remaining noise keeps the
            // file large enough to be processed.
            const QRgb noise = image.pixel(x, y);
            image.setPixel(x, y,
                           x < 400 ? qRgb(220, qGreen(noise) / 8, qBlue(noise) / 8)
                                   : qRgb(qRed(noise) / 8, qGreen(noise) / 8, 220));
        }
    }
    // Only the orientation tag is added; the pixels themselves still lie on their side at 800 x
    // 400.
    const QByteArray input =
        testimages::withExifOrientation(testimages::encode(image, "jpeg", 100), 6);
    ASSERT_GT(input.size(), imageCompression::smallInputBytes);
    const auto result = compress(input, "image/jpeg");
    // The untouched input would still depend on its tag, so the checks below make sense only for a
    // new encoding.
    ASSERT_NE(result.bytes, input);
    const QImage stored = decodeAsStored(result.bytes);
    ASSERT_EQ(stored.size(), QSize(400, 800));
    // Turning clockwise moves (x, y) to (399 - y, x). The pixel at (200, 100) therefore comes from
    // (100, 199) in the red half, and (200, 700) from (700, 199) in the blue half.
    EXPECT_GT(qRed(stored.pixel(200, 100)), 150);  // top: the former left half
    EXPECT_GT(qBlue(stored.pixel(200, 700)), 150); // bottom: the former right half
}

TEST(ImageCompressionTest, AnimatedImagesComeBackUnchanged) {
    // std::pair turns the string literals into pointers, so names of different lengths still give
    // one element type for the list.
    for (const auto& [name, type] : {std::pair{"animated_two_frames.png", "image/png"},
                                     std::pair{"animated_two_frames.webp", "image/webp"}}) {
        const QByteArray input = fixture(name);
        // Over the limit, so the small-input rule cannot be the reason the bytes survive.
        ASSERT_GT(input.size(), imageCompression::smallInputBytes) << name;
        EXPECT_TRUE(imageCompression::isAnimatedContainer(input, QString::fromLatin1(type)));
        const auto result = compress(input, type);
        EXPECT_EQ(result.bytes, input) << name;
        EXPECT_EQ(result.mimeType, QString::fromLatin1(type));
    }
}

TEST(ImageCompressionTest, DamagedImagesFail) {
    const QByteArray jpeg = testimages::encode(testimages::photo(600, 600, 40), "jpeg", 95);
    const QByteArray png = testimages::encode(testimages::photo(300, 300, 40), "png", 100);
    const QByteArray webp = testimages::encode(testimages::photo(400, 400, 40), "webp", 100);
    ASSERT_GT(webp.size(), imageCompression::smallInputBytes);
    // The cuts hit different checks. Removing 20 bytes from the PNG takes its 12-byte end chunk
    // and the tail of the chunk before it, and the shortened WebP no longer matches the length in
    // its own header. The two long fillers follow a valid signature with no valid structure. The
    // last row needs a JPEG longer than 90,000 bytes, because left() returns the whole array when
    // asked for more.
    const std::pair<QByteArray, const char*> damaged[] = {
        {jpeg.left(jpeg.size() / 2), "image/jpeg"},
        {png.left(png.size() - 20), "image/png"},
        {webp.left(webp.size() - 100), "image/webp"},
        {png.left(8) + QByteArray(200000, 'x'), "image/png"},
        {QByteArray("\xFF\xD8\xFF", 3) + QByteArray(200000, '\0'), "image/jpeg"},
        {jpeg.left(90000), "image/jpeg"}, // small and truncated: still refused
    };
    for (const auto& [bytes, type] : damaged) {
        EXPECT_FALSE(imageCompression::isStructurallyComplete(bytes, QString::fromLatin1(type)));
        EXPECT_ANY_THROW(compress(bytes, type)) << type << " " << bytes.size();
    }
    // The intact originals pass, so the refusals above come from the damage and not from the
    // format.
    for (const auto& [bytes, type] : {std::pair{jpeg, "image/jpeg"}, std::pair{png, "image/png"},
                                      std::pair{webp, "image/webp"}}) {
        EXPECT_TRUE(imageCompression::isStructurallyComplete(bytes, QString::fromLatin1(type)));
    }
}

TEST(ImageCompressionTest, DataAfterTheEndAndAMissingGifTrailerAreKept) {
    // Cameras append their own data after a JPEG's end marker.
    const QByteArray jpeg = testimages::encode(testimages::photo(300, 200, 4), "jpeg", 90);
    ASSERT_LE(jpeg.size(), imageCompression::smallInputBytes);
    // The length of 22 is given because the text starts with zero bytes, where a plain C string
    // would end. The tail also holds a second JPEG start marker, which must not be taken for an
    // unfinished image.
    const QByteArray appended = jpeg + QByteArray("\x00\x00MPF maker notes \xFF\xD8\xFF\xE1", 22);
    // A 1 x 1 GIF: header, screen and colour table, a control extension, one image, trailer.
    const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF"
                         "\x21\xF9\x04\x01\x00\x00\x00\x00"
                         "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                         43);
    // Chopping one byte off the GIF removes just its trailer, while the image data before it is
    // still closed.
    for (const auto& [bytes, type] :
         {std::pair{appended, "image/jpeg"}, std::pair{gif, "image/gif"},
          std::pair{gif.chopped(1), "image/gif"}}) {
        EXPECT_TRUE(imageCompression::isStructurallyComplete(bytes, QString::fromLatin1(type)))
            << type << " " << bytes.size();
        const auto result = compress(bytes, type);
        EXPECT_EQ(result.bytes, bytes);
        EXPECT_EQ(result.mimeType, QString::fromLatin1(type));
    }
    // Data that ends before its end marker is still refused.
    for (const auto& [bytes, type] :
         {std::pair{jpeg.chopped(2), "image/jpeg"}, std::pair{gif.chopped(2), "image/gif"},
          std::pair{gif.chopped(4), "image/gif"}, std::pair{gif.left(19), "image/gif"}}) {
        // For the GIF, two bytes less also loses the block that closes the image data, four cut
        // into the data itself, and the first 19 bytes end after the colour table with no image at
        // all.
        EXPECT_FALSE(imageCompression::isStructurallyComplete(bytes, QString::fromLatin1(type)))
            << type << " " << bytes.size();
        // These inputs are far below the small-input limit, so completeness is checked even for
        // images that would not be compressed.
        EXPECT_ANY_THROW(compress(bytes, type)) << type << " " << bytes.size();
    }
}

TEST(ImageCompressionTest, ImageJobsWaitForTheSharedDecoderBudget) {
    const QByteArray input = testimages::encode(testimages::photo(400, 400, 12), "png", 100);
    DecoderBudget& budget = DecoderBudget::instance();
    auto holding = budget.reserve(budget.limit());
    // Kept in an optional so that the whole budget can be given back at a chosen moment below.
    std::optional<DecoderBudget::Reservation> everything = await(std::move(holding));
    auto compressing = compressChatImage(input, QStringLiteral("image/png"));
    // The job may reach the budget only after events are processed, so the loop runs until it is
    // seen waiting. Checking isReady() sooner would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return budget.waiting() == 1; }));
    EXPECT_FALSE(compressing.isReady());
    everything.reset();
    const ChatImage result = await(std::move(compressing));
    EXPECT_EQ(result.mimeType, QStringLiteral("image/jpeg"));
    // The job must return its own share too, since the budget is one instance for the whole
    // process.
    EXPECT_EQ(budget.inUse(), 0);
    EXPECT_EQ(budget.waiting(), 0);
}

TEST(ImageCompressionTest, HeaderClaimingAHugeImageIsRefused) {
    // A complete PNG whose header claims 60,000 x 60,000 pixels: the decoder must refuse to
    // allocate for it instead of trying. A large text chunk lifts it over the small-input rule.
    QByteArray png = testimages::encode(testimages::photo(16, 16, 0), "png");
    // Writes the most significant byte first, as PNG stores numbers: 60000 is 0xEA60 and becomes
    // 00 00 EA 60.
    const auto putBigEndian = [&png](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i) {
            png[at + i] = char(value >> (24 - 8 * i));
        }
    };
    // The 8-byte signature, 4-byte length and 4-byte type put the width at offset 16 and the
    // height at 20.
    putBigEndian(16, 60000);
    putBigEndian(20, 60000);
    // The IHDR checksum must match for the decoder to read on.
    const QByteArray ihdr = png.mid(12, 17);
    // The CRC-32 that PNG uses, one bit at a time: it starts with all bits set and is inverted
    // when stored at offset 29.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : ihdr) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    putBigEndian(29, ~crc);
    QByteArray text("comment", 7);
    text.append('\0').append(QByteArray(150000, 'a'));
    QByteArray chunk(4, '\0');
    // The length counts the text data only: 7 + 1 + 150000 = 150008, written as 00 02 49 F8. The
    // type and checksum fields are not included.
    for (int i = 0; i < 4; ++i) {
        chunk[i] = char(quint32(text.size()) >> (24 - 8 * i));
    }
    chunk.append("tEXt").append(text).append(QByteArray(4, '\0'));
    // Offset 33 is the first byte after the header chunk, which PNG requires to come first.
    png.insert(33, chunk);
    // The structure passes, so the exception below has to come from a later step. At four bytes a
    // pixel the claimed image would need 14.4 GB.
    ASSERT_TRUE(imageCompression::isStructurallyComplete(png, QStringLiteral("image/png")));
    EXPECT_ANY_THROW(compress(png, "image/png"));
}
