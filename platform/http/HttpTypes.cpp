/*
 * Merges a request's time limits with a set of defaults, looks up response headers by name, turns
 * the transport's enums into short English words, and builds and classifies its exception. Nothing
 * here does I/O or keeps state between calls; each function works from its arguments and its
 * object's own fields. The header lookups are linear scans in received order, so repeated names
 * stay distinct entries.
 */
#include "platform/http/HttpTypes.h"

namespace http {

HttpTimeouts HttpTimeoutOverrides::appliedTo(HttpTimeouts base) const {
    // Tests for presence, not for a non-zero value: an override of 0 replaces the default and so
    // switches that limit off. With a base headMs of 40000 and an override of 90000 the result is
    // 90000, while an unset connectMs keeps its 20000. The base is a by-value copy, so the
    // caller's defaults stay unchanged.
    auto take = [](int& field, const std::optional<int>& value) {
        if (value) {
            field = *value;
        }
    };
    take(base.resolveMs, resolveMs);
    take(base.connectMs, connectMs);
    take(base.openMs, openMs);
    take(base.headMs, headMs);
    take(base.bodyGapMs, bodyGapMs);
    take(base.overallMs, overallMs);
    return base;
}

QByteArray HttpResponseHead::header(QByteArrayView name) const {
    for (const auto& h : headers) {
        if (QByteArrayView(h.name).compare(name, Qt::CaseInsensitive) == 0) {
            return h.value;
        }
    }
    // A header sent with an empty value gives an equally empty result; hasHeader() tells the two
    // cases apart.
    return {};
}

bool HttpResponseHead::hasHeader(QByteArrayView name) const {
    for (const auto& h : headers) {
        if (QByteArrayView(h.name).compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QList<QByteArray> HttpResponseHead::headerValues(QByteArrayView name) const {
    QList<QByteArray> values;
    for (const auto& h : headers) {
        if (QByteArrayView(h.name).compare(name, Qt::CaseInsensitive) == 0) {
            // Each repeated header adds its own entry, unsplit and unmerged, so a value holding a
            // comma-separated list stays one element.
            values.append(h.value);
        }
    }
    return values;
}

QString timeoutPhaseName(TimeoutPhase phase) {
    switch (phase) {
    case TimeoutPhase::Resolve:
        return QStringLiteral("resolve");
    case TimeoutPhase::Connect:
        return QStringLiteral("connect");
    case TimeoutPhase::Open:
        return QStringLiteral("open");
    case TimeoutPhase::Send:
        return QStringLiteral("send");
    case TimeoutPhase::Head:
        return QStringLiteral("head");
    case TimeoutPhase::BodyGap:
        return QStringLiteral("body gap");
    case TimeoutPhase::Overall:
        return QStringLiteral("overall");
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // when a new enumerator lacks a case.
    return QStringLiteral("unknown");
}

QString failureKindName(HttpFailureKind kind) {
    switch (kind) {
    case HttpFailureKind::Timeout:
        return QStringLiteral("timeout");
    case HttpFailureKind::ConnectionRefused:
        return QStringLiteral("connection refused");
    case HttpFailureKind::HostNotFound:
        return QStringLiteral("host not found");
    case HttpFailureKind::ConnectFailed:
        return QStringLiteral("connect failed");
    case HttpFailureKind::Tls:
        return QStringLiteral("tls");
    case HttpFailureKind::ConnectionReset:
        return QStringLiteral("connection reset");
    case HttpFailureKind::ClosedEarly:
        return QStringLiteral("closed early");
    case HttpFailureKind::Protocol:
        return QStringLiteral("protocol");
    case HttpFailureKind::Blocked:
        return QStringLiteral("blocked");
    case HttpFailureKind::InvalidRequest:
        return QStringLiteral("invalid request");
    case HttpFailureKind::Closed:
        return QStringLiteral("closed");
    case HttpFailureKind::Other:
        return QStringLiteral("other");
    }
    return QStringLiteral("unknown");
}

// A phase passed with any kind other than Timeout is dropped, so phase() can't contradict kind().
HttpException::HttpException(HttpFailureKind kind, QString message, bool bodyStarted,
                             std::optional<TimeoutPhase> phase, int osError)
    : AppException(std::move(message))
    , kind_(kind)
    , phase_(kind == HttpFailureKind::Timeout ? phase : std::nullopt)
    , bodyStarted_(bodyStarted)
    , osError_(osError) {}

bool HttpException::isSocketFailure() const noexcept {
    switch (kind_) {
    case HttpFailureKind::ConnectionRefused:
    case HttpFailureKind::HostNotFound:
    case HttpFailureKind::ConnectFailed:
    case HttpFailureKind::ConnectionReset:
        return true;
    // Timeout, Tls and ClosedEarly also land here, although they too can end a connection.
    default:
        return false;
    }
}

} // namespace http
