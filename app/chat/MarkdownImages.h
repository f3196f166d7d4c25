// The pictures of rendered Markdown: data: images decoded without a click, off the UI thread,
// and http(s) images fetched only when the user clicks their placeholder, from public addresses
// alone.
#pragma once

#include "platform/http/AddressPolicy.h"
#include "platform/http/HttpClient.h"

#include <QImage>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace markdown {

// Neither a data: image nor a downloaded one may be larger than this.
inline constexpr qint64 maxImageBytes = qint64(10) << 20;

// The picture of a "data:image/<png|jpeg|gif|webp>;base64,..." address; none for any other
// address, broken content, a size the data does not hold, or more pixels than the decoder's
// allocation limit allows. A picture wider than maxWidth (when above 0) is decoded at that width.
// Blocking: loadDataImage runs it off the UI thread.
std::optional<QImage> decodeDataImage(const QString& address, int maxWidth = 0);

// Decodes downloaded image bytes (PNG, JPEG, GIF or WEBP by their content) within the decoder's
// allocation limit, at most maxWidth wide when that is above 0; none when they are no such image
// or too large.
std::optional<QImage> decodeImageBytes(const QByteArray& bytes, int maxWidth = 0);

// A data: image as loadDataImage gives it.
struct DataPicture {
    QImage image;
    bool whole = false; // decoded at its own width, not narrowed to the one asked for
};

// decodeDataImage on worker threads: the data is unpacked and its header read on one, the
// process's decoding budget is reserved for the whole picture (some decoders unpack it in full
// before they scale it), and it is decoded on another. None for content decodeDataImage refuses.
QCoro::Task<std::optional<DataPicture>> loadDataImage(QString address, int maxWidth);

// Fetches the image the user asked for.
class ImageLoader {
public:
    virtual ~ImageLoader() = default;
    // Throws AppException (HttpException among them) when the image cannot be had.
    virtual QCoro::Task<QImage> load(QString address) = 0;
};

// A GET through the shared HTTP client: no redirects, the client's default time-outs, a body of
// at most maxImageBytes and an address the policy allows; decoding runs on a worker thread
// within the process's image decoding budget.
class HttpImageLoader final : public ImageLoader {
public:
    HttpImageLoader(http::HttpClient& client, std::shared_ptr<http::AddressPolicy> policy);

    QCoro::Task<QImage> load(QString address) override;

private:
    http::HttpClient& client_;
    std::shared_ptr<http::AddressPolicy> policy_;
};

} // namespace markdown
