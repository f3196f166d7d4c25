// One configured model service: a row of the providers table. Its API key lives apart, in the
// secure key store.
#pragma once

#include "core/ApiProtocol.h"

#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

struct ProviderConfig {
    qint64 id = 0; // 0 for a service not stored yet
    QString name;
    QString baseUrl; // as validateBaseUrl returns it
    QString model;   // the service's default model id
    ApiProtocol protocol = ApiProtocol::openAi;
    std::optional<QString> presetId;

    // Row form: id, name, base_url, model, protocol (wire id), preset_id (NULL when absent).
    // fromMap throws FormatException for an unknown protocol.
    static ProviderConfig fromMap(const QVariantMap& row);
    // Every column but id, which the table assigns.
    QVariantMap toMap() const;

    // A copy with the given id and preset id; an argument not given (or a null preset id)
    // keeps the field.
    ProviderConfig copyWith(std::optional<qint64> newId = std::nullopt,
                            std::optional<QString> newPresetId = std::nullopt) const;

    struct Imported;
    // The import format: one JSON object with "name", "protocol", "baseUrl", "model", "apiKey"
    // and an optional "presetId". Not JSON or not an object: FormatException; a value of the
    // wrong type: TypeError; then the record's own validation failures (FormatException).
    static Imported fromImportJson(const QString& jsonText, qint64 id = 0);
    // A scanned QR code holding the same object; every failure is a FormatException, and the
    // key must not be empty.
    static Imported fromQrCode(const QString& scannedText);

    friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};

struct ProviderConfig::Imported {
    ProviderConfig config;
    QString apiKey; // trimmed; empty when absent
};

// The key read from a QR code scanned in API-key mode: trimmed, non-empty, without control
// characters and not a whole service configuration.
QString validateScannedApiKey(const QString& scannedText);

// The service of that id in the list, or none (also for no id).
const ProviderConfig* findProvider(const std::vector<ProviderConfig>& providers,
                                   std::optional<qint64> id);
