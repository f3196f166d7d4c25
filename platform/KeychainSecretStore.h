// The secret store over QtKeychain: Windows Credential Manager, the macOS Keychain or the
// Secret Service, with the plain-text fallback switched off.
#pragma once

#include "platform/SecretStore.h"

class KeychainSecretStore final : public SecretStore {
public:
    // The service name groups the application's entries in the platform store; tests pass a
    // unique one.
    explicit KeychainSecretStore(QString serviceName = QStringLiteral("Tavrine"));

    const QString& serviceName() const { return serviceName_; }

    QCoro::Task<std::optional<QString>> read(const QString& entry) override;
    QCoro::Task<> remove(const QString& entry) override;

protected:
    QCoro::Task<> store(const QString& entry, const QString& value) override;

private:
    QString serviceName_;
};
