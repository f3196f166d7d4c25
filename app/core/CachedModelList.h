// The last fetched model list of a service, tied to the endpoint it came from.
#pragma once

#include "core/ApiProtocol.h"
#include "core/ProviderConfig.h"

#include <QString>
#include <QStringList>

#include <optional>

struct CachedModelList {
    QString baseUrl;
    ApiProtocol protocol = ApiProtocol::openAi;
    QStringList models;     // never empty when read back
    qint64 fetchedAtUs = 0; // microseconds since the epoch

    // {"baseUrl", "protocol", "models", "fetchedAt": milliseconds rounded down}
    QString toJson() const;
    // None for anything that is not a whole, well-typed stored list: damage reads as no cache.
    static std::optional<CachedModelList> tryParse(const QString& text);
    // Fetched from this service's endpoint and protocol.
    bool matches(const ProviderConfig& config) const;

    friend bool operator==(const CachedModelList&, const CachedModelList&) = default;
};

// The ids a fetched list is cached with: those blank after trimming dropped (the others kept
// untrimmed), exact duplicates removed, in ascending order of UTF-16 code units.
QStringList normalisedModelIds(const QStringList& ids);
