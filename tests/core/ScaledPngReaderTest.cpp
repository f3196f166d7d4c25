/*
 * Checks that a PNG read directly at a smaller size matches a plain average of its source pixels.
 * The expected picture comes from boxAverage, and largestDifference reduces the comparison to one
 * number. Interlaced input is written through libpng by interlacedPng. The reader has three
 * outcomes to tell apart: an image, an empty result for interlaced files, and an exception for
 * damaged data or an impossible target size.
 */
#include "core/ScaledPngReader.h"

#include "core/Errors.h"
#include "support/TestImages.h"

#include <QColorSpace>

#include <gtest/gtest.h>

#include <png.h>

namespace {

// The average of each factor x factor block, weighted by opacity, as the reader should give.
QImage boxAverage(const QImage& source, int factor) {
    // This format does not premultiply colour by alpha, so the weighting below is applied exactly
    // once.
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    // The division drops leftover rows and columns; 240 x 180 divides evenly by the factors 1 to
    // 4.
    QImage out(argb.width() / factor, argb.height() / factor, QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            quint64 red = 0, green = 0, blue = 0, alpha = 0;
            for (int dy = 0; dy < factor; ++dy) {
                for (int dx = 0; dx < factor; ++dx) {
                    const QRgb p = argb.pixel(x * factor + dx, y * factor + dy);
                    red += quint64(qRed(p)) * qAlpha(p);
                    green += quint64(qGreen(p)) * qAlpha(p);
                    blue += quint64(qBlue(p)) * qAlpha(p);
                    alpha += qAlpha(p);
                }
            }
            // Divides by the total opacity, rounding to nearest. Opaque reds of 10, 20 and 30
            // beside one clear pixel give (15300 + 382) / 765 = 20, whatever red the clear pixel
            // holds. A fully clear block has no weight to divide by and becomes 0.
            const auto channel = [alpha](quint64 sum) {
                return alpha == 0 ? 0 : int((sum + alpha / 2) / alpha);
            };
            // Opacity is averaged over all pixels of the block, clear ones included: three opaque
            // and one clear give (765 + 2) / 4 = 191.
            const int n = factor * factor;
            out.setPixel(
                x, y, qRgba(channel(red), channel(green), channel(blue), int((alpha + n / 2) / n)));
        }
    }
    return out;
}

// Returns the worst single channel, not a sum, so one wrong pixel is not hidden by many good ones.
// The loops follow the size of a, so b must be at least as large.
int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest =
                std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

void appendToBuffer(png_structp png, png_bytep data, png_size_t length) {
    // libpng hands over the file in pieces; the pointer is the byte array given to
    // png_set_write_fn.
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

// Qt writes no interlaced PNG; libpng does.
QByteArray interlacedPng(const QImage& image) {
    // Bytes lie in memory as red, green, blue, alpha on any platform, which is the order
    // PNG_COLOR_TYPE_RGBA expects.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &bytes, appendToBuffer, nullptr);
    png_set_IHDR(png, info, png_uint_32(rgba.width()), png_uint_32(rgba.height()), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Interlacing goes over the image in several passes, so libpng needs pointers to all rows at
    // once. They point into rgba, which must live until the write is done.
    std::vector<png_bytep> rows;
    for (int y = 0; y < rgba.height(); ++y) {
        rows.push_back(const_cast<png_bytep>(rgba.constScanLine(y)));
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

} // namespace

TEST(ScaledPngReader, AveragesTheSourcePixelsUnderEachTargetPixel) {
    QImage translucent = testimages::photo(240, 180, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 180; ++y) {
        // Every third column gets a changing opacity, so blocks larger than one pixel mix
        // different weights.
        for (int x = 0; x < 240; x += 3) {
            const QRgb p = translucent.pixel(x, y);
            translucent.setPixel(x, y, qRgba(qRed(p), qGreen(p), qBlue(p), (x * 7 + y) % 256));
        }
    }
    translucent.setPixel(0, 0, qRgba(255, 0, 0, 0)); // a clear pixel lends no colour
    QImage gray(240, 180, QImage::Format_Grayscale8);
    for (int y = 0; y < 180; ++y) {
        for (int x = 0; x < 240; ++x) {
            gray.scanLine(y)[x] = uchar((x * 3 + y * 5) % 256);
        }
    }
    QImage palette = testimages::photo(240, 180, 0).convertToFormat(QImage::Format_Indexed8);
    const QImage deep = testimages::photo(240, 180, 20, QImage::Format_RGBA64);
    // The images differ in pixel format: colour, alpha, grey, palette and 16 bits a channel.
    for (const QImage& image :
         {testimages::photo(240, 180, 25), translucent, gray, palette, deep}) {
        const QByteArray png = testimages::encode(image, "png");
        ASSERT_FALSE(scaledPng::isInterlaced(png));
        for (const int factor : {1, 2, 3, 4}) {
            const std::optional<QImage> read =
                scaledPng::read(png, QSize(240 / factor, 180 / factor));
            ASSERT_TRUE(read);
            EXPECT_EQ(read->size(), QSize(240 / factor, 180 / factor));
            // One step of difference is allowed for rounding; the 16-bit image, for one, is cut to
            // 8 bits before boxAverage adds it up.
            EXPECT_LE(largestDifference(*read, boxAverage(image, factor)), 1)
                << image.format() << " / " << factor;
        }
    }
}

TEST(ScaledPngReader, KeepsTheProfileAndLeavesInterlacedFilesToTheFullDecoder) {
    QImage image = testimages::photo(64, 48, 5);
    image.setColorSpace(QColorSpace::DisplayP3);
    const std::optional<QImage> read = scaledPng::read(testimages::encode(image, "png"), {32, 24});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->colorSpace(), QColorSpace(QColorSpace::DisplayP3));

    const QByteArray interlaced = interlacedPng(image);
    EXPECT_TRUE(scaledPng::isInterlaced(interlaced));
    // Empty, not an exception: the file is sound, and the caller can tell it from a damaged one.
    EXPECT_FALSE(scaledPng::read(interlaced, {32, 24}));
}

TEST(ScaledPngReader, DamagedDataAndTargetsLargerThanTheImageFail) {
    const QByteArray png = testimages::encode(testimages::photo(64, 48, 40), "png");
    // Half a file, a file cut just after its 33 bytes of signature and header chunk, and one of
    // full length with 20 bytes overwritten. The last is made from a copy, as png is used again
    // below.
    for (const QByteArray& damaged : {png.left(png.size() / 2), png.left(40),
                                      QByteArray(png).replace(60, 20, QByteArray(20, 'x'))}) {
        EXPECT_THROW(scaledPng::read(damaged, {32, 24}), AppException) << damaged.size();
    }
    // One side too large is enough: 65 exceeds the width of 64 although the height of 24 would
    // fit.
    EXPECT_THROW(scaledPng::read(png, {65, 24}), AppException);
    EXPECT_THROW(scaledPng::read(png, {0, 0}), AppException);
}
