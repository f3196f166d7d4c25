/*
 * Builds entry names from a kind prefix and an id, and puts the value check in front of the
 * platform's store step.
 */
#include "platform/SecretStore.h"

#include "core/Text.h"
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
    if (text::hasControlCharacter(value)) {
        throw FormatException(T(QStringLiteral("i18n.api_key_has_control_characters")));
    }
    // Counts bytes, not characters: 900 characters of three bytes each make 2700 and are refused,
    // while exactly 2560 pass.
    if (value.toUtf8().size() > maxSecretBytes) {
        throw FormatException(T(QStringLiteral("i18n.api_key_too_long")));
    }
}

QCoro::Task<> SecretStore::write(const QString& entry, const QString& value) {
    checkStorableSecret(value);
    co_await store(entry, value);
}
