/*
 * Looks up the texts of speech failures at the moment they are built, so the exception carries
 * finished words and no key.
 */
#include "voice/VoiceErrors.h"

#include "i18n/I18n.h"

namespace voiceErrors {

VoiceException failure(const char* key) {
    return VoiceException(T(QString::fromLatin1(key)));
}

QString statusKey(int status) {
    if (status == 401 || status == 403) {
        return QStringLiteral("i18n.voice_error_auth");
    }
    if (status == 429) {
        return QStringLiteral("i18n.voice_error_rate_limit");
    }
    // Has no upper bound, so 599 or 600 also reads as a server error; a status that fits no test,
    // such as 409, falls through to the generic key.
    if (status >= 500) {
        return QStringLiteral("i18n.voice_error_server");
    }
    if (status == 400 || status == 404 || status == 422) {
        return QStringLiteral("i18n.voice_error_request");
    }
    if (status >= 300 && status <= 399) {
        return QStringLiteral("i18n.voice_error_redirect");
    }
    return QStringLiteral("i18n.voice_error_generic");
}

VoiceException httpFailed(const QString& operation, int status,
                          const std::optional<QString>& code) {
    // Without a code the last slot of the message is filled with empty text.
    const QString codeText =
        code ? F(QStringLiteral("i18n.voice_http_failed_code"), {*code}) : QString();
    return VoiceException(
        F(QStringLiteral("i18n.voice_http_failed"),
          {T(operation), QString::number(status), T(statusKey(status)), codeText}));
}

} // namespace voiceErrors
