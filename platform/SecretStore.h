// The secure key store of the operating system, where every API key lives (never the
// database). Entries are named by the kind of service and its id.
#pragma once

#include "core/Errors.h"

#include <QString>

#include <QCoroTask>

#include <optional>

// A failure of the platform's key store; its message names the store's own reason, never the
// value.
class SecretStoreException : public AppException {
public:
    using AppException::AppException;
};

namespace secretEntries {

QString provider(qint64 providerId);            // "provider_<id>"
QString search(const QString& searchServiceId); // "search_<id>"
QString voice(const QString& voiceServiceId);   // "voice_<id>"

} // namespace secretEntries

// Refuses a value that cannot be stored or sent as a key: control characters (CR, LF, NUL and
// the rest of C0, DEL and C1) or more than maxSecretBytes in UTF-8. Throws FormatException.
void checkStorableSecret(const QString& value);
inline constexpr qsizetype maxSecretBytes = 2560; // the smallest limit of the platform stores

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored value, or nullopt when there is no such entry.
    virtual QCoro::Task<std::optional<QString>> read(const QString& entry) = 0;
    // Checks the value (checkStorableSecret) before anything reaches the store, then stores it.
    QCoro::Task<> write(const QString& entry, const QString& value);
    // Deleting an absent entry is no failure.
    virtual QCoro::Task<> remove(const QString& entry) = 0;

protected:
    virtual QCoro::Task<> store(const QString& entry, const QString& value) = 0;
};
