/*
 * Turns failed replies of a model service into an ApiException with a translated text and a kind.
 * responseError handles an HTTP status with its body, eventError an error that arrives as event
 * data. Both look for a context limit and otherwise fall back on errorMessage, which digs a
 * readable message out of the body, redacts the key and shortens the result. The order of the
 * checks in responseError decides which text wins.
 */
#include "api/ApiException.h"

#include "chat/ChatContext.h"
#include "core/Json.h"
#include "core/KeyRedaction.h"
#include "core/Text.h"
#include "i18n/I18n.h"

#include <QRegularExpression>

namespace apiErrorKind {

QString name(ApiErrorKind kind) {
    switch (kind) {
    case ApiErrorKind::other:
        return QStringLiteral("other");
    case ApiErrorKind::network:
        return QStringLiteral("network");
    case ApiErrorKind::auth:
        return QStringLiteral("auth");
    case ApiErrorKind::model:
        return QStringLiteral("model");
    case ApiErrorKind::context:
        return QStringLiteral("context");
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // about a kind left out.
    return QStringLiteral("other");
}

QString text(ApiErrorKind kind) {
    return QStringLiteral("ApiErrorKind.") + name(kind);
}

} // namespace apiErrorKind

// Counts are merged one by one, those of other winning where present: input 120 alone merged with
// output 45 alone gives both. Neither operand is changed.
ReplyUsage ReplyUsage::merge(const ReplyUsage& other) const {
    return ReplyUsage{other.inputTokens ? other.inputTokens : inputTokens,
                      other.outputTokens ? other.outputTokens : outputTokens};
}

namespace apiErrors {

namespace {

// The patterns as written, their "." matching any character but a line break (CR included,
// which the engine's own "." lets through).
QRegularExpression withinOneLine(QString pattern) {
    // Each dot in the text is replaced, even an escaped one or one within brackets, so patterns
    // passed in must use the dot as a wildcard only.
    return QRegularExpression(
        pattern.replace(QLatin1Char('.'), QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]")));
}

const QRegularExpression& subjectPattern() {
    // Built once, on the first call. The pattern is case-sensitive, so responseError lowers the
    // body before matching. The optional wildcard accepts "content_type", "content-type" and
    // "contenttype" alike.
    static const QRegularExpression pattern = withinOneLine(
        QStringLiteral("(image|vision|file|pdf|document|multimodal|content.?type|content.?block)"));
    return pattern;
}

const QRegularExpression& refusalPattern() {
    static const QRegularExpression pattern = withinOneLine(QStringLiteral(
        "(not support|unsupported|does not|not allowed|not permitted|invalid.*(type|image|file|"
        "content)|unknown.*(type|field)|missing field|deserialize)"));
    return pattern;
}

// A page of a web site, not an answer of a model service's interface.
bool isWebPage(const QString& body) {
    // Just the first 512 characters are looked at, with leading blanks removed, so a long body is
    // not lowered as a whole.
    const QString start = text::trimmed(body.left(512)).toLower();
    return start.startsWith(QLatin1String("<!doctype html")) ||
           start.startsWith(QLatin1String("<html"));
}

// The first "message" string of a JSON text that does not parse as a whole, such as one cut at
// the error body limit: its escapes decoded, up to its closing quote or the end of what was kept.
std::optional<QString> scannedMessage(const QString& body) {
    // The match ends right after the opening quote of the value, so a "message" that holds an
    // object or a number is passed over.
    static const QRegularExpression key(QStringLiteral(R"("message"\s*:\s*")"));
    const QRegularExpressionMatch found = key.match(body);
    if (!found.hasMatch()) {
        return std::nullopt;
    }
    QString message;
    for (qsizetype i = found.capturedEnd(); i < body.size(); ++i) {
        const QChar c = body.at(i);
        // A closed string is returned even when empty, while a text that breaks off before its
        // first character gives nothing.
        if (c == QLatin1Char('"')) {
            return message;
        }
        if (c != QLatin1Char('\\')) {
            message.append(c);
            continue;
        }
        // A backslash as the last kept character has lost its escape, so it is dropped.
        if (++i >= body.size()) {
            break;
        }
        switch (body.at(i).unicode()) {
        case 'n':
            message.append(QLatin1Char('\n'));
            break;
        case 't':
            message.append(QLatin1Char('\t'));
            break;
        case 'r':
            message.append(QLatin1Char('\r'));
            break;
        case 'b':
        case 'f':
            message.append(QLatin1Char(' '));
            break;
        case 'u': {
            bool ok = false;
            const ushort unit = body.mid(i + 1, 4).toUShort(&ok, 16);
            // The four digits sit at i + 1 to i + 4. The length is checked as well because a cut
            // escape such as "00e" still parses as a number. A bad or cut escape ends the scan
            // with what was gathered before it.
            if (!ok || i + 4 >= body.size()) {
                return message.isEmpty() ? std::nullopt : std::optional(message);
            }
            // Units are appended singly, so a surrogate pair written as two escapes joins up again
            // in the string.
            message.append(QChar(unit));
            i += 4;
            break;
        }
        default:
            // Covers the escaped quote, backslash and slash, which stand for themselves.
            message.append(body.at(i));
        }
    }
    return message.isEmpty() ? std::nullopt : std::optional(message);
}

} // namespace

QString errorMessage(const QString& body, const QString& apiKey) {
    if (isWebPage(body)) {
        return T(QStringLiteral("i18n.answered_with_web_page"));
    }
    // The whole body is the fallback, for plain text as well as for JSON without a usable message.
    QString message = body;
    if (const std::optional<Json> parsed = json::parse(body.toUtf8())) {
        if (parsed->is_object()) {
            const auto error = parsed->find("error");
            const auto own = parsed->find("message");
            // The message within "error" wins over one at the top level. If "error" is a plain
            // string and there is no top-level message, the whole JSON text is shown.
            if (error != parsed->end() && error->is_object() && error->contains("message") &&
                (*error)["message"].is_string()) {
                message = json::toQString((*error)["message"].get<std::string>());
            } else if (own != parsed->end() && own->is_string()) {
                message = json::toQString(own->get<std::string>());
            }
        }
    } else if (const std::optional<QString> scanned = scannedMessage(body)) {
        message = *scanned;
    }
    // Redaction comes before the cut below, so that shortening cannot first leave a partial key
    // that no longer matches.
    message = text::trimmed(text::collapseWhitespace(KeyRedactor(apiKey).redact(message)));
    if (message.size() > messageLimit) {
        message = text::cutUnits(message, messageLimit) + QStringLiteral("…");
    }
    return message;
}

ApiException responseError(int status, const QString& body, bool hasAttachments,
                           const QString& apiKey, const QString& address) {
    if (status >= 300 && status <= 399) {
        // Redirects are never followed: the address the request went to is what to check.
        return ApiException(
            F(QStringLiteral("i18n.request_redirected"), {QString::number(status), address}),
            ApiErrorKind::other);
    }
    // Checked before the attachment case: 400 and 422 are in both lists, and a context limit must
    // be reported as such even when files were sent.
    if ((status == 400 || status == 413 || status == 422) && ChatContext::isServerLimit(body)) {
        return ApiException(T(QStringLiteral("i18n.context_limit_server")), ApiErrorKind::context);
    }
    if (hasAttachments && (status == 400 || status == 415 || status == 422)) {
        const QString lower = body.toLower();
        // Both patterns must match. "Image input is not supported" names a subject and a refusal,
        // so the model is blamed; "image too large" has no refusal and gets the general attachment
        // text with the status alone.
        if (subjectPattern().match(lower).hasMatch() && refusalPattern().match(lower).hasMatch()) {
            return ApiException(T(QStringLiteral("i18n.attachment_model_unsupported")),
                                ApiErrorKind::model);
        }
        return ApiException(
            F(QStringLiteral("i18n.attachment_request_failed"), {QString::number(status)}),
            ApiErrorKind::other);
    }
    // Only 401 and 403 count as auth. A 413 that is no context limit also ends here, with or
    // without attachments.
    const ApiErrorKind kind =
        status == 401 || status == 403 ? ApiErrorKind::auth : ApiErrorKind::other;
    return ApiException(F(QStringLiteral("i18n.request_failed"),
                          {QString::number(status), errorMessage(body, apiKey)}),
                        kind);
}

// An event carries no status, so just its text can tell a context limit from other errors, and
// auth or model kinds are not produced here.
ApiException eventError(const QString& data, const QString& apiKey) {
    if (ChatContext::isServerLimit(data)) {
        return ApiException(T(QStringLiteral("i18n.context_limit_server")), ApiErrorKind::context);
    }
    return ApiException(F(QStringLiteral("i18n.service_error"), {errorMessage(data, apiKey)}),
                        ApiErrorKind::other);
}

} // namespace apiErrors
