#include "platform/SecretStore.h"

#include "i18n/I18n.h"

namespace secretEntries {

QString provider(qint64 providerId) {
    return QStringLiteral("provider_") + QString::number(providerId);
}

QString search(const QString& searchServiceId) {
    return QStringLiteral("search_") + searchServiceId;
}

QString voice(const QString& voiceServiceId) {
    return QStringLiteral("voice_") + voiceServiceId;
}

} // namespace secretEntries

void checkStorableSecret(const QString& value) {
    for (const QChar c : value) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) {
            throw FormatException(T(QStringLiteral("i18n.api_key_has_control_characters")));
        }
    }
    if (value.toUtf8().size() > maxSecretBytes) {
        throw FormatException(T(QStringLiteral("i18n.api_key_too_long")));
    }
}

QCoro::Task<> SecretStore::write(const QString& entry, const QString& value) {
    checkStorableSecret(value);
    co_await store(entry, value);
}
