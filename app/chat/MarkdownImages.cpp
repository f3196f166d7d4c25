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
    if (!isAcceptedFormat(reader.format()))
        return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || imageBytes(size) > allocationLimitBytes)
        return std::nullopt;
    return size;
}

} // namespace

std::optional<QImage> decodeImageBytes(const QByteArray& bytes) {
    imageCompression::configureDecoder();
    if (bytes.isEmpty() || bytes.size() > maxImageBytes || !announcedSize(bytes))
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QImage> decodeDataImage(const QString& address) {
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
    if (semicolon < 0 || header.mid(semicolon + 1).compare(u"base64", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QStringView type = header.left(semicolon);
    if (std::none_of(std::begin(types), std::end(types), [type](QLatin1String known) {
            return type.compare(known, Qt::CaseInsensitive) == 0;
        }))
        return std::nullopt;
    const QStringView payload = QStringView(address).mid(comma + 1);
    if (payload.size() > maxImageBytes / 3 * 4 + 4)
        return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decodeImageBytes(*decoded);
}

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
    if (stream.capExceeded())
        throw AppException(QStringLiteral("the image is larger than the limit"));
    const std::optional<QSize> size = announcedSize(bytes);
    if (!size)
        throw AppException(QStringLiteral("the image cannot be decoded"));
    // Decoding of every image job together stays within one budget.
    auto reserving = DecoderBudget::instance().reserve(imageBytes(*size));
    const DecoderBudget::Reservation reservation = co_await std::move(reserving);
    auto decode = [bytes = std::move(bytes)] { return decodeImageBytes(bytes); };
    auto decoding = worker::run(std::move(decode));
    std::optional<QImage> image = co_await std::move(decoding);
    if (!image)
        throw AppException(QStringLiteral("the image cannot be decoded"));
    co_return std::move(*image);
}

} // namespace markdown
