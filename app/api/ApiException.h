// The one failure type of model requests, its kinds, the token usage of a reply, and the reading
// of a service's error answers: classification, message extraction and key redaction.
#pragma once

#include "core/Errors.h"

#include <QString>

#include <optional>

enum class ApiErrorKind { other, network, auth, model, context };

namespace apiErrorKind {
// "ApiErrorKind." followed by the value's name.
QString text(ApiErrorKind kind);
// The bare name ("network"), as the agent records it.
QString name(ApiErrorKind kind);
} // namespace apiErrorKind

// Its message is already in the user's language and never holds the API key.
class ApiException : public AppException {
public:
    explicit ApiException(QString message, ApiErrorKind kind = ApiErrorKind::other,
                          std::optional<int> httpStatus = std::nullopt, bool retrySafe = false)
        : AppException(std::move(message))
        , kind_(kind)
        , httpStatus_(httpStatus)
        , retrySafe_(retrySafe) {}

    ApiErrorKind kind() const noexcept { return kind_; }
    // Set only by tool-calling turns for error responses.
    std::optional<int> httpStatus() const noexcept { return httpStatus_; }
    // Nothing can have reached the service: a socket failure before the body went out.
    bool retrySafe() const noexcept { return retrySafe_; }

private:
    ApiErrorKind kind_;
    std::optional<int> httpStatus_;
    bool retrySafe_;
};

// Token counts of one reply; a caller merges every report into a running total.
struct ReplyUsage {
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;

    // The other report's counts where present, else this one's.
    ReplyUsage merge(const ReplyUsage& other) const;

    friend bool operator==(const ReplyUsage&, const ReplyUsage&) = default;
};

namespace apiErrors {

// Error bodies are read up to this many bytes.
inline constexpr qsizetype errorBodyLimit = 16384;
// A service message is shown with at most this many UTF-16 units, then "…".
inline constexpr qsizetype messageLimit = 240;

// The service's own message ("error"."message", else "message", else the whole text), without
// the key in any form (KeyRedactor), on one line, cut to 240 units plus "…". A text cut short of
// valid JSON still gives its first "message" string; a web page gives a text that says so.
QString errorMessage(const QString& body, const QString& apiKey);
// The classification of an HTTP error response (first match wins): the service's context limit,
// attachments the model rejects, then the status with the service's message. A redirect (3xx)
// names `address`, where the request went, since redirects are never followed.
ApiException responseError(int status, const QString& body, bool hasAttachments,
                           const QString& apiKey, const QString& address);
// An error event inside a stream: the service's context limit, else "i18n.service_error".
ApiException eventError(const QString& data, const QString& apiKey);

} // namespace apiErrors
