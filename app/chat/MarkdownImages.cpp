/*
 * Turns image bytes, from a base64 data: address or an HTTP answer, into a QImage in two passes:
 * the header is read first, and pixels are decoded only if its format and size are accepted. Both
 * routes end in decodeImageBytes. The two coroutines obtain the bytes, read the announced size,
 * reserve that much of the shared DecoderBudget and then decode on a worker. The order matters:
 * the reservation needs the size and must be held before pixels are allocated. Refused data comes
 * back as an empty optional, which HttpImageLoader turns into an AppException.
 */
#include "chat/MarkdownImages.h"

#include "core/DecoderBudget.h"
#include "core/Errors.h"
#include "core/ImageCompression.h"
#include "core/Worker.h"

#include <QBuffer>
#include <QImageReader>

namespace markdown {
namespace {

bool isAcceptedFormat(const QByteArray& format) {
    return format == "png" || format == "jpeg" || format == "jpg" || format == "gif" ||
           format == "webp";
}

// Four bytes a pixel, widened before multiplying: 50000 x 50000 pixels would already overflow an
// int.
qint64 imageBytes(const QSize& size) {
    return qint64(size.width()) * qint64(size.height()) * 4;
}

constexpr qint64 allocationLimitBytes = qint64(imageCompression::decoderAllocationLimitMb) << 20;

// The pixel size the header announces, when it is an accepted format within the limit.
std::optional<QSize> announcedSize(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader gets no format hint, so this is the format found in the content, whatever type an
    // address declared.
    if (!isAcceptedFormat(reader.format()))
        return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || imageBytes(size) > allocationLimitBytes)
        return std::nullopt;
    return size;
}

} // namespace

std::optional<QImage> decodeImageBytes(const QByteArray& bytes, int maxWidth) {
    imageCompression::configureDecoder();
    if (bytes.isEmpty() || bytes.size() > maxImageBytes)
        return std::nullopt;
    const std::optional<QSize> size = announcedSize(bytes);
    if (!size)
        return std::nullopt;
    // announcedSize read through a buffer of its own, so this reader starts at the first byte
    // again.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (maxWidth > 0 && size->width() > maxWidth) {
        // Keeps the proportions: 4000 x 3000 at a maxWidth of 800 gives a height of 600. A 5000 x
        // 2 strip would round down to 0, an empty size, hence the minimum of 1.
        const qint64 height =
            std::max<qint64>(1, qint64(size->height()) * maxWidth / size->width());
        reader.setScaledSize(QSize(maxWidth, int(height)));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

namespace {

// The bytes of a data: image address of an accepted type, base64 and within the size limit.
std::optional<QByteArray> dataImageBytes(const QString& address) {
    static const QLatin1String types[] = {QLatin1String("png"), QLatin1String("jpeg"),
                                          QLatin1String("gif"), QLatin1String("webp")};
    const QLatin1String prefix("data:image/");
    if (!address.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype comma = address.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QStringView header = QStringView(address).mid(prefix.size(), comma - prefix.size());
    const qsizetype semicolon = header.indexOf(u';');
    // All that follows the first semicolon must be "base64", so an address with a further
    // parameter before it is refused.
    if (semicolon < 0 || header.mid(semicolon + 1).compare(u"base64", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QStringView type = header.left(semicolon);
    if (std::none_of(std::begin(types), std::end(types), [type](QLatin1String known) {
            return type.compare(known, Qt::CaseInsensitive) == 0;
        }))
        return std::nullopt;
    const QStringView payload = QStringView(address).mid(comma + 1);
    // Checked before the payload is copied. For 10485760 bytes this allows 13981016 characters,
    // exactly their padded base64 length; that many can still decode to two bytes more, so callers
    // check the decoded size too.
    if (payload.size() > maxImageBytes / 3 * 4 + 4)
        return std::nullopt;
    // Without the abort option, illegal characters would be skipped; with it, a payload holding
    // spaces or percent escapes is refused.
    auto decoded =
        QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

// The bytes of a data: image with the size their header announces.
struct DataImageContent {
    QByteArray bytes;
    QSize size;
};

std::optional<DataImageContent> dataImageContent(const QString& address) {
    std::optional<QByteArray> bytes = dataImageBytes(address);
    if (!bytes || bytes->isEmpty() || bytes->size() > maxImageBytes)
        return std::nullopt;
    const std::optional<QSize> size = announcedSize(*bytes);
    if (!size)
        return std::nullopt;
    return DataImageContent{std::move(*bytes), *size};
}

} // namespace

std::optional<QImage> decodeDataImage(const QString& address, int maxWidth) {
    std::optional<QByteArray> bytes = dataImageBytes(address);
    if (!bytes)
        return std::nullopt;
    return decodeImageBytes(*bytes, maxWidth);
}

QCoro::Task<std::optional<DataPicture>> loadDataImage(QString address, int maxWidth) {
    auto unpack = [address] { return dataImageContent(address); };
    auto unpacking = worker::run(std::move(unpack));
    std::optional<DataImageContent> content = co_await std::move(unpacking);
    if (!content)
        co_return std::nullopt;
    auto reserving = DecoderBudget::instance().reserve(imageBytes(content->size));
    // A named local, so that the reservation lasts until the coroutine ends, past the decoding
    // below.
    const DecoderBudget::Reservation reservation = co_await std::move(reserving);
    // The reverse of the test by which decodeImageBytes narrows a picture; the two must stay in
    // step.
    const bool whole = maxWidth <= 0 || content->size.width() <= maxWidth;
    auto decode = [bytes = std::move(content->bytes), maxWidth] {
        return decodeImageBytes(bytes, maxWidth);
    };
    auto decoding = worker::run(std::move(decode));
    std::optional<QImage> image = co_await std::move(decoding);
    if (!image)
        co_return std::nullopt;
    co_return DataPicture{std::move(*image), whole};
}

// The client is kept by reference and must outlive the loader; the policy is shared.
HttpImageLoader::HttpImageLoader(http::HttpClient& client,
                                 std::shared_ptr<http::AddressPolicy> policy)
    : client_(client)
    , policy_(std::move(policy)) {}

QCoro::Task<QImage> HttpImageLoader::load(QString address) {
    http::HttpRequest request;
    request.url = address.toUtf8();
    request.maxBodyBytes = maxImageBytes;
    request.connection = http::ConnectionControl{nullptr, policy_};
    http::HttpStream stream = client_.send(std::move(request));
    const http::HttpResponseHead head = co_await stream.head();
    if (head.status != 200)
        throw AppException(QStringLiteral("the image answer had status %1").arg(head.status));
    auto reading = stream.readAll();
    QByteArray bytes = co_await std::move(reading);
    // Tested before the header is read, so that an oversized answer gets its own message.
    if (stream.capExceeded())
        throw AppException(QStringLiteral("the image is larger than the limit"));
    const std::optional<QSize> size = announcedSize(bytes);
    if (!size)
        throw AppException(QStringLiteral("the image cannot be decoded"));
    // Decoding of every image job together stays within one budget.
    auto reserving = DecoderBudget::instance().reserve(imageBytes(*size));
    const DecoderBudget::Reservation reservation = co_await std::move(reserving);
    // No width is passed, so the picture is decoded at full size, as reserved.
    auto decode = [bytes = std::move(bytes)] { return decodeImageBytes(bytes); };
    auto decoding = worker::run(std::move(decode));
    std::optional<QImage> image = co_await std::move(decoding);
    // A good header does not prove the pixel data: a damaged body can still fail here.
    if (!image)
        throw AppException(QStringLiteral("the image cannot be decoded"));
    co_return std::move(*image);
}

} // namespace markdown
