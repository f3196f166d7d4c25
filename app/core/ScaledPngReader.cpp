/*
 * Decodes a PNG straight into a smaller image without ever holding it at full size. read sets up
 * libpng over the caller's bytes, decodeRows has each row converted to RGBA and passes it to
 * RowAverager, which sums pixels and writes a target row whenever its source rows are complete.
 * Interlaced images are turned away, since their rows do not arrive finished from top to bottom.
 * Errors inside libpng jump back to decodeRows and become an exception only in read, outside the
 * jump.
 */
#include "core/ScaledPngReader.h"

#include "core/Errors.h"

#include <QColorSpace>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace scaledPng {
namespace {

constexpr qsizetype interlaceByte = 28; // in IHDR: signature 8, length 4, type 4, 12 bytes on

// A read position over bytes owned by the caller. at never passes size, so the subtraction in
// readFromMemory cannot wrap.
struct Source {
    const png_byte* data;
    std::size_t size;
    std::size_t at = 0;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->size - source->at) {
        png_error(png, "the data ends early");
    }
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

// libpng requires that its error handler does not return. The jump lands at the setjmp in
// decodeRows.
void onError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// The read and info structures, released however the read ends.
struct Decoder {
    // The order of the two members matters, as info is created from png. If either creation fails
    // info is null, so read needs to test only that one.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    ~Decoder() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Averages full-width RGBA rows into the target, one target row at a time: the sums of one
// target row are all it keeps besides the row being read.
class RowAverager final {
public:
    explicit RowAverager(QSize target)
        : target_(target) {}

    // False when the target does not fit the image.
    bool start(png_uint_32 width, png_uint_32 height) {
        const auto targetWidth = png_uint_32(target_.width());
        const auto targetHeight = png_uint_32(target_.height());
        // The averager only shrinks. With the target no larger than the source, every target
        // column and row receives at least one source pixel, so the divisor in emitBand is never
        // zero.
        if (target_.isEmpty() || targetWidth > width || targetHeight > height) {
            return false;
        }
        height_ = height;
        row_.resize(std::size_t(width) * 4);
        column_.resize(width);
        columnCount_.assign(targetWidth, 0);
        for (png_uint_32 x = 0; x < width; ++x) {
            // Multiplied in 64 bits, since width times target width can pass 32. Going from 5
            // columns to 2, columns 0 to 2 map to 0 and columns 3 and 4 to 1, giving counts of 3
            // and 2.
            column_[x] = png_uint_32(quint64(x) * targetWidth / width);
            ++columnCount_[column_[x]];
        }
        sums_.assign(std::size_t(targetWidth) * 4, 0);
        image_ = QImage(target_, QImage::Format_ARGB32);
        return !image_.isNull();
    }

    png_bytep row() { return row_.data(); }

    // Takes the row just decoded into row(). Rows must come once each, from 0 upwards, because the
    // sums hold a single target row.
    void add(png_uint_32 y) {
        const png_byte* pixel = row_.data();
        for (const png_uint_32 x : column_) {
            const quint64 alpha = pixel[3];
            quint64* sum = &sums_[std::size_t(x) * 4];
            // Colours are weighted by alpha, so the hidden colour of a transparent pixel does not
            // tint its neighbours.
            sum[0] += pixel[0] * alpha;
            sum[1] += pixel[1] * alpha;
            sum[2] += pixel[2] * alpha;
            sum[3] += alpha;
            pixel += 4;
        }
        ++rowsInBand_;
        const png_uint_32 band = targetRow(y);
        // A band ends at the last row or when the next row maps elsewhere. Going from 5 rows to 2,
        // target row 0 is written after y = 2 and target row 1 after y = 4.
        if (y + 1 == height_ || targetRow(y + 1) != band) {
            emitBand(band);
        }
    }

    void setIccProfile(const png_byte* profile, png_uint_32 length) {
        // The bytes are copied, because libpng's own go away with the Decoder.
        iccProfile_ = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
    }

    // Moves the image out, so it can be called once, after the last row.
    QImage take() {
        if (!iccProfile_.isEmpty()) {
            image_.setColorSpace(QColorSpace::fromIccProfile(iccProfile_));
        }
        return std::move(image_);
    }

private:
    png_uint_32 targetRow(png_uint_32 y) const {
        return png_uint_32(quint64(y) * png_uint_32(target_.height()) / height_);
    }

    void emitBand(png_uint_32 band) {
        auto* out = reinterpret_cast<QRgb*>(image_.scanLine(int(band)));
        for (int x = 0; x < target_.width(); ++x) {
            quint64* sum = &sums_[std::size_t(x) * 4];
            const quint64 count = quint64(columnCount_[std::size_t(x)]) * rowsInBand_;
            const quint64 alpha = sum[3];
            const auto channel = [alpha](quint64 weighted) {
                // Adding half the divisor rounds to nearest. Red 200 at alpha 255 averaged with
                // red 100 at alpha 0 sums to 51000 over 255 and stays 200, while alpha becomes
                // (255 + 1) / 2 = 128. A fully transparent result gets black and avoids a division
                // by zero.
                return alpha == 0 ? 0 : int((weighted + alpha / 2) / alpha);
            };
            out[x] = qRgba(channel(sum[0]), channel(sum[1]), channel(sum[2]),
                           int((alpha + count / 2) / count));
            // The sums start from zero for the next target row.
            std::fill(sum, sum + 4, 0);
        }
        rowsInBand_ = 0;
    }

    QSize target_;
    png_uint_32 height_ = 0;
    std::vector<png_byte> row_;
    std::vector<png_uint_32> column_;      // the target column of each source column
    std::vector<png_uint_32> columnCount_; // the source columns of each target column
    std::vector<quint64> sums_;            // per target column: R, G, B weighted by alpha; alpha
    png_uint_32 rowsInBand_ = 0;
    QByteArray iccProfile_;
    QImage image_;
};

enum class Outcome { read, interlaced, failed };

// Every libpng call, under its error jump: libpng reports a failure by jumping back here, so
// nothing in this function has a destructor that the jump could skip.
Outcome decodeRows(png_structp png, png_infop info, RowAverager& averager) {
    // setjmp returns 0 on the first pass and non-zero when onError jumps back. The averager
    // belongs to the caller, so its buffers are still released normally.
    if (setjmp(png_jmpbuf(png))) {
        return Outcome::failed;
    }
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (interlace != PNG_INTERLACE_NONE) {
        return Outcome::interlaced;
    }
    png_charp profileName = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &profileName, &compression, &profile, &profileLength) != 0) {
        averager.setIccProfile(profile, profileLength);
    }
    // Every kind of PNG becomes 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Only images without alpha get this opaque value; a transparency chunk has already become
    // real alpha through png_set_expand.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    // png_read_row fills the averager's buffer without knowing its size, so rows must be exactly
    // four bytes a pixel before the first is read.
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4 || !averager.start(width, height)) {
        return Outcome::failed;
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, averager.row(), nullptr);
        averager.add(y);
    }
    // Reads on to the end of the file, so data that breaks off after the last pixel row still
    // counts as failed.
    png_read_end(png, nullptr);
    return Outcome::read;
}

} // namespace

// Looks at one byte and checks neither signature nor chunk name, so the answer means something for
// PNG data only. Data too short to hold the byte gives false.
bool isInterlaced(QByteArrayView png) {
    return png.size() > interlaceByte && png[interlaceByte] != 0;
}

std::optional<QImage> read(QByteArrayView png, QSize target) {
    Decoder decoder;
    if (decoder.info == nullptr) {
        throw AppException(QStringLiteral("the PNG decoder cannot start"));
    }
    // libpng keeps a pointer to this local, and it points at the caller's bytes, so both must last
    // until decoding ends.
    Source source{reinterpret_cast<const png_byte*>(png.data()), std::size_t(png.size())};
    png_set_read_fn(decoder.png, &source, readFromMemory);
    RowAverager averager(target);
    switch (decodeRows(decoder.png, decoder.info, averager)) {
    case Outcome::read:
        return averager.take();
    case Outcome::interlaced:
        // No image without an exception means interlaced: the data may be sound, but the caller
        // has to decode it another way. A target that does not fit the image ends in the exception
        // below.
        return std::nullopt;
    case Outcome::failed:
        break;
    }
    throw AppException(QStringLiteral("the PNG data is damaged"));
}

} // namespace scaledPng
