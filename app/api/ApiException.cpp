#include "api/ApiException.h"

#include "chat/ChatContext.h"
#include "core/Json.h"
#include "core/Text.h"
#include "i18n/I18n.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <string>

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
    return QStringLiteral("other");
}

QString text(ApiErrorKind kind) {
    return QStringLiteral("ApiErrorKind.") + name(kind);
}

} // namespace apiErrorKind

ReplyUsage ReplyUsage::merge(const ReplyUsage& other) const {
    return ReplyUsage{other.inputTokens ? other.inputTokens : inputTokens,
                      other.outputTokens ? other.outputTokens : outputTokens};
}

namespace apiErrors {

namespace {

const QRegularExpression& subjectPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("(image|vision|file|pdf|document|multimodal|content.?type|content.?block)"));
    return pattern;
}

const QRegularExpression& refusalPattern() {
    static const QRegularExpression pattern(QStringLiteral(
        "(not support|unsupported|does not|not allowed|not permitted|invalid.*(type|image|file|"
        "content)|unknown.*(type|field)|missing field|deserialize)"));
    return pattern;
}

// The forms in which a service may echo the key back: as typed, URI-encoded, JSON-escaped (also
// as ASCII) and Base64 (both alphabets, with and without padding); longest first, so that no
// form is cut up by a shorter one replaced before it.
QStringList keyForms(const QString& apiKey) {
    const QByteArray utf8 = apiKey.toUtf8();
    const auto escaped = [&](bool ascii) {
        const std::string dumped = Json(utf8.toStdString()).dump(-1, ' ', ascii);
        return QString::fromStdString(dumped.substr(1, dumped.size() - 2));
    };
    QStringList forms{apiKey, text::uriComponent(apiKey), escaped(false), escaped(true)};
    for (const auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        forms.append(QString::fromLatin1(utf8.toBase64(alphabet)));
        forms.append(QString::fromLatin1(utf8.toBase64(alphabet | QByteArray::OmitTrailingEquals)));
    }
    forms.removeDuplicates();
    std::stable_sort(forms.begin(), forms.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return forms;
}

} // namespace

QString redact(const QString& text, const QString& apiKey) {
    if (apiKey.isEmpty()) {
        return text;
    }
    const QString replacement = T(QStringLiteral("i18n.redacted"));
    const QString uriForm = text::uriComponent(apiKey);
    QString result = text;
    for (const QString& form : keyForms(apiKey)) {
        // Percent escapes may come in either hex case.
        result.replace(form, replacement,
                       form == uriForm ? Qt::CaseInsensitive : Qt::CaseSensitive);
    }
    return result;
}

QString errorMessage(const QString& body, const QString& apiKey) {
    QString message = body;
    if (const std::optional<Json> parsed = json::parse(body.toUtf8());
        parsed && parsed->is_object()) {
        const auto error = parsed->find("error");
        const auto own = parsed->find("message");
        if (error != parsed->end() && error->is_object() && error->contains("message") &&
            (*error)["message"].is_string()) {
            message = json::toQString((*error)["message"].get<std::string>());
        } else if (own != parsed->end() && own->is_string()) {
            message = json::toQString(own->get<std::string>());
        }
    }
    message = text::trimmed(text::collapseWhitespace(redact(message, apiKey)));
    if (message.size() > messageLimit) {
        message = text::cutUnits(message, messageLimit) + QStringLiteral("…");
    }
    return message;
}

ApiException responseError(int status, const QString& body, bool hasAttachments,
                           const QString& apiKey) {
    if ((status == 400 || status == 413 || status == 422) && ChatContext::isServerLimit(body)) {
        return ApiException(T(QStringLiteral("i18n.context_limit_server")), ApiErrorKind::context);
    }
    if (hasAttachments && (status == 400 || status == 415 || status == 422)) {
        const QString lower = body.toLower();
        if (subjectPattern().match(lower).hasMatch() && refusalPattern().match(lower).hasMatch()) {
            return ApiException(T(QStringLiteral("i18n.attachment_model_unsupported")),
                                ApiErrorKind::model);
        }
        return ApiException(
            F(QStringLiteral("i18n.attachment_request_failed"), {QString::number(status)}),
            ApiErrorKind::other);
    }
    const ApiErrorKind kind =
        status == 401 || status == 403 ? ApiErrorKind::auth : ApiErrorKind::other;
    return ApiException(F(QStringLiteral("i18n.request_failed"),
                          {QString::number(status), errorMessage(body, apiKey)}),
                        kind);
}

ApiException eventError(const QString& data, const QString& apiKey) {
    if (ChatContext::isServerLimit(data)) {
        return ApiException(T(QStringLiteral("i18n.context_limit_server")), ApiErrorKind::context);
    }
    return ApiException(F(QStringLiteral("i18n.service_error"), {errorMessage(data, apiKey)}),
                        ApiErrorKind::other);
}

} // namespace apiErrors
