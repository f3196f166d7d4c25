/*
 * Fetches one public page and turns it into a JSON result with bounded text. Every address, the
 * first and each redirect target, goes through the same URL check before a request is built, and
 * the address policy then rules on the connection itself. The read is a coroutine, so the reader
 * may be cancelled or destroyed at each wait; after each one the code checks the guard before it
 * touches a member. Refusals leave as FormatException with a short fixed text or the URL parser's
 * message, and other transport failures pass through unchanged.
 */
#include "agent/AgentWebReader.h"

#include "agent/AgentWebText.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "core/Worker.h"

#include <array>

namespace agentWeb {

namespace {

constexpr qsizetype kMaxUrlUnits = 4096;
// Counted by attempt in read: attempts 0 to 3 may send, and a redirect answered to attempt 3 is
// refused.
constexpr int kMaxRequests = 4; // the first and up to three redirects
constexpr qint64 kMaxBodyBytes = 1'048'576;
constexpr qsizetype kMaxTextCodePoints = 10'000;

[[noreturn]] void refuse(const char* why) {
    throw FormatException(QString::fromLatin1(why));
}

// The reader went away while it waited: the read ends as its client's requests do.
[[noreturn]] void throwDestroyed() {
    throw http::HttpException(http::HttpFailureKind::Closed, QStringLiteral("Reader destroyed"));
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

enum class PageKind { Html, Text };

// The media type without its parameters, compared without letter case.
std::optional<PageKind> pageKind(const QByteArray& contentType) {
    // "Text/HTML; charset=utf-8" is cut at the semicolon, trimmed and lowered to "text/html",
    // which gives Html. A missing or different type gives no value, and read refuses the page.
    const qsizetype end = contentType.indexOf(';');
    const QByteArray media = (end < 0 ? contentType : contentType.left(end)).trimmed().toLower();
    if (media == "text/html" || media == "application/xhtml+xml") {
        return PageKind::Html;
    }
    if (media == "text/plain" || media == "text/markdown") {
        return PageKind::Text;
    }
    return std::nullopt;
}

} // namespace

QUrl publicAgentUri(const QString& url) {
    const QUrl uri(url, QUrl::StrictMode);
    if (!uri.isValid()) {
        const QString why = uri.errorString();
        // The empty text is no URL either, and the parser gives it no message.
        throw FormatException(why.isEmpty() ? QStringLiteral("Public HTTPS URLs only") : why);
    }
    const QString host = uri.host();
    if (url.size() > kMaxUrlUnits || uri.scheme() != QLatin1String("https") || host.isEmpty() ||
        uri.authority(QUrl::FullyEncoded).contains(u'@') || // "https://@host/" has one too
        (uri.port() != -1 && uri.port() != 443) || host.endsWith(u'.') ||
        host.toLower() == QLatin1String("localhost")) {
        refuse("Public HTTPS URLs only");
    }
    QString bare = host;
    // An IPv6 literal may carry brackets, which QHostAddress does not parse. setAddress fails for
    // an ordinary host name, and such a name passes here and is judged only once it has been
    // resolved.
    bare.remove(u'[').remove(u']');
    QHostAddress literal;
    if (literal.setAddress(bare) && !isPublicAgentAddress(literal)) {
        refuse("Private address");
    }
    return uri;
}

bool isPublicAgentAddress(const QHostAddress& address) {
    return http::isPublicAddress(address);
}

AgentWebReader::AgentWebReader(AgentWebReaderOptions options)
    : timeouts_(options.timeouts)
    , resolver_(options.resolver ? std::move(options.resolver) : http::systemResolver())
    , policy_(std::make_shared<AgentAddressPolicy>(
          options.addresses ? std::move(options.addresses)
                            : std::make_shared<http::PublicAddressPolicy>()))
    , client_(std::move(options.client)) {}

AgentWebReader::~AgentWebReader() = default;

void AgentWebReader::cancel() {
    // Set before the client is closed, so that a request ended by the close is reported by fail as
    // "Cancelled" and not as a transport error.
    cancelled_ = true;
    policy_->cancel();
    client_.close();
}

http::HttpRequest AgentWebReader::pageRequest(const QUrl& uri) const {
    http::HttpRequest request;
    request.url = uri.toEncoded(QUrl::FullyEncoded);
    // No Accept-Encoding: the body arrives as sent, so the cap counts the bytes of the page.
    request.headers = {{QByteArrayLiteral("user-agent"), QByteArrayLiteral("Tavrine/1.0")}};
    request.timeouts = {.resolveMs = timeouts_.resolveMs,
                        .connectMs = timeouts_.connectMs,
                        .openMs = timeouts_.openMs,
                        .headMs = timeouts_.headMs,
                        .bodyGapMs = timeouts_.bodyGapMs,
                        .overallMs = timeouts_.overallMs};
    request.maxBodyBytes = kMaxBodyBytes;
    // The resolver and policy go with every request, so a redirect to another host is checked like
    // the first address.
    request.connection = http::ConnectionControl{resolver_, policy_};
    return request;
}

// The order matters: a cancel explains whatever failure followed it, and a refusal the policy
// recorded for the URL is more exact than the general "Blocked address". Time-outs, TLS and other
// failures are thrown on as they came.
void AgentWebReader::fail(const http::HttpException& failure) const {
    if (cancelled_) {
        refuse("Cancelled");
    }
    if (failure.kind() == http::HttpFailureKind::Blocked && policy_->urlRefusal()) {
        throw FormatException(*policy_->urlRefusal());
    }
    if (failure.kind() == http::HttpFailureKind::Blocked ||
        failure.kind() == http::HttpFailureKind::HostNotFound) {
        refuse("Blocked address");
    }
    throw failure;
}

QCoro::Task<Json> AgentWebReader::read(QString url) {
    // Taken before the first wait. It turns false when the reader is destroyed, after which no
    // member may be used.
    const Guard guard = generation_.guard();
    QUrl uri = publicAgentUri(url);
    for (int attempt = 0;; ++attempt) {
        if (cancelled_) {
            refuse("Cancelled");
        }
        // The policy is told the new target before the request goes out, since it judges the
        // connection against the current URL.
        policy_->setTarget(uri.toString(QUrl::FullyEncoded));
        http::HttpStream stream = client_.send(pageRequest(uri));
        QByteArray body;
        std::optional<PageKind> kind;
        try {
            const http::HttpResponseHead head = co_await stream.head();
            if (!guard) {
                throwDestroyed();
            }
            if (isRedirect(head.status)) {
                if (attempt == kMaxRequests - 1) {
                    refuse("Too many redirects");
                }
                const QByteArray location = head.header("location");
                if (location.isEmpty()) {
                    refuse("Missing location");
                }
                // The body of a redirect is not needed, so its stream is stopped before the next
                // request.
                stream.cancel();
                const QUrl relative(QString::fromUtf8(location), QUrl::StrictMode);
                if (!relative.isValid()) {
                    throw FormatException(relative.errorString());
                }
                // A relative target is resolved against the current page: from path /a/b, "../c"
                // leads to /c on the same host. The result is checked afresh, so a redirect to
                // plain HTTP or another port is refused.
                uri = publicAgentUri(uri.resolved(relative).toString(QUrl::FullyEncoded));
                continue;
            }
            kind = pageKind(head.header("content-type"));
            if (head.status != 200 || !kind) {
                refuse("Unreadable page");
            }
            while (const std::optional<QByteArray> chunk = co_await stream.next()) {
                if (!guard) {
                    throwDestroyed();
                }
                body += *chunk;
            }
            if (!guard) {
                throwDestroyed();
            }
        } catch (const http::HttpException& failure) {
            // Also reached by throwDestroyed above. The exception is passed on as it is, because
            // fail reads members that no longer exist.
            if (!guard) {
                throw;
            }
            fail(failure);
        }
        // Tested before decoding, so a page over the byte limit is refused and never returned in
        // part.
        if (stream.capExceeded()) {
            refuse("Page too large");
        }
        std::optional<QString> decoded = text::decodeUtf8Strict(body);
        if (!decoded) {
            refuse("Malformed UTF-8");
        }
        QString text = std::move(*decoded);
        if (*kind == PageKind::Html) {
            // A hostile page can take the parser minutes (its cost grows with the square of the
            // nesting), so the window never waits for it; a cancel meanwhile ends the read.
            auto extracting =
                worker::run([html = std::move(text)] { return extractAgentWebText(html); });
            QString extracted = co_await std::move(extracting);
            // The guard comes first because cancelled_ is itself a member of the reader.
            if (!guard) {
                throwDestroyed();
            }
            if (cancelled_) {
                refuse("Cancelled");
            }
            text = std::move(extracted);
        }
        if (text::isBlank(text)) {
            refuse("Empty page");
        }
        Json result = Json::object();
        result["url"] = json::toStd(uri.toString(QUrl::FullyEncoded));
        const QString clipped = text::clipCodePoints(text, kMaxTextCodePoints);
        result["text"] = json::toStd(clipped);
        // Both sizes count UTF-16 units, so clipped is shorter exactly when something was cut. A
        // text of 10,001 emoji of two units each goes from 20,002 units to 20,000 and counts as
        // truncated.
        result["truncated"] = clipped.size() < text.size();
        co_return result;
    }
}

} // namespace agentWeb
