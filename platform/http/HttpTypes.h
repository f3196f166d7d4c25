// The values that travel through the HTTP transport: requests, response heads, time-outs and the
// typed failure every caller maps to its own error texts.
#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace http {

class HostResolver;
class AddressPolicy;

struct HttpHeader {
    QByteArray name;
    QByteArray value;
};

// One part of a multipart/form-data body. A part without a file name is a plain form field.
struct MultipartPart {
    QByteArray name;
    QByteArray fileName;    // empty: no filename parameter
    QByteArray contentType; // empty: no Content-Type line
    QByteArray data;
};

// Time limits of one request, in milliseconds; 0 switches a limit off.
struct HttpTimeouts {
    int resolveMs = 10'000; // own name resolution (only with connection control)
    int connectMs = 20'000; // from the start until the TCP connection stands (name lookup included)
    int openMs = 25'000;    // from the start until the request can go out (TLS handshake included)
    int headMs = 40'000;    // after the body was sent until the response head is complete; while
                            // the body goes out, the longest stretch without upload progress
    int bodyGapMs = 120'000; // between two body chunks, also before the first one
    int overallMs = 0;       // the whole exchange, up to the end of the body
};

// Per-request overrides of the client's time-outs; unset fields keep the client's value.
struct HttpTimeoutOverrides {
    std::optional<int> resolveMs;
    std::optional<int> connectMs;
    std::optional<int> openMs;
    std::optional<int> headMs;
    std::optional<int> bodyGapMs;
    std::optional<int> overallMs;

    HttpTimeouts appliedTo(HttpTimeouts base) const;
};

// Makes the transport resolve the host itself, let the policy vet every address, connect only to
// the address the policy pinned and check it again when the socket opens.
struct ConnectionControl {
    std::shared_ptr<HostResolver> resolver; // null: the system resolver
    std::shared_ptr<AddressPolicy> policy;  // required
};

struct HttpRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QByteArray url; // absolute http or https URL
    QList<HttpHeader> headers;
    QByteArray body;                  // sent with a Content-Length when not empty (or for POST)
    std::vector<MultipartPart> parts; // when not empty: a multipart/form-data body instead of body
    HttpTimeoutOverrides timeouts;
    // The body is read up to this many bytes; one byte more stops reading and ends the stream
    // with capExceeded(). Negative: no cap.
    qint64 maxBodyBytes = -1;
    std::optional<ConnectionControl> connection;
};

struct HttpResponseHead {
    int status = 0;
    QByteArray reason;
    QList<HttpHeader> headers; // in the order received, names as sent

    // The first value of a header, names compared without letter case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    QList<QByteArray> headerValues(QByteArrayView name) const;
};

enum class TimeoutPhase { Resolve, Connect, Open, Send, Head, BodyGap, Overall };

enum class HttpFailureKind {
    Timeout,           // see phase()
    ConnectionRefused, // nothing listens at the address
    HostNotFound,      // the name did not resolve
    ConnectFailed,     // another failure to reach the host (unreachable network, ...)
    Tls,               // handshake or certificate verification failed
    ConnectionReset,   // the peer reset the connection
    ClosedEarly,       // the connection ended before the answer was complete
    Protocol,          // the peer did not speak HTTP properly
    Blocked,           // the address policy refused the connection
    InvalidRequest,    // the request itself was refused before anything was sent
    Closed,            // the client was force-closed, or used after closing
    Other,
};

QString timeoutPhaseName(TimeoutPhase phase);
QString failureKindName(HttpFailureKind kind);

// Every failure of the transport. The message is technical English (no URL, no header value),
// meant as the argument of a caller's own localised text.
class HttpException : public AppException {
public:
    HttpException(HttpFailureKind kind, QString message, bool bodyStarted = false,
                  std::optional<TimeoutPhase> phase = std::nullopt, int osError = 0);

    HttpFailureKind kind() const noexcept { return kind_; }
    // Set only for Timeout.
    std::optional<TimeoutPhase> phase() const noexcept { return phase_; }
    // True once the request had started to go out on an open connection, so the server may have
    // seen it; false means the request can be retried safely.
    bool bodyStarted() const noexcept { return bodyStarted_; }
    // The operating system's error code where one was reported (ECONNREFUSED, ...), else 0.
    int osError() const noexcept { return osError_; }

    bool isTimeout() const noexcept { return kind_ == HttpFailureKind::Timeout; }
    // A socket-level failure: refused, not found, unreachable, reset.
    bool isSocketFailure() const noexcept;

private:
    HttpFailureKind kind_;
    std::optional<TimeoutPhase> phase_;
    bool bodyStarted_;
    int osError_;
};

} // namespace http
