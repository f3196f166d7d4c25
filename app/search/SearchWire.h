// The request and response formats of the four search services, as pure functions so that the
// client only adds the transport around them.
#pragma once

#include "core/SearchProviderConfig.h"
#include "search/SearchSource.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <utility>

namespace searchWire {

// Response bodies are read up to exactly this many bytes; one more fails the search.
inline constexpr qint64 maxResponseBytes = 524'288;
inline constexpr int maxQueryCodePoints = 1000;
inline constexpr int maxDeepSeekQueryCodePoints = 128;
inline constexpr qsizetype maxUrlUnits = 2048;
inline constexpr int maxTitleCodePoints = 200;
inline constexpr int maxExcerptCodePoints = 2000;
inline constexpr int maxPublishedAtCodePoints = 100;

struct PreparedRequest {
    QUrl endpoint;
    QList<std::pair<QByteArray, QByteArray>> headers; // in sending order
    QByteArray body;
};

// The checks before anything is sent (endpoint, key, count, query) and the request itself.
// Throws SearchException with the message of the first failed check. `nowUs` is the current
// time (microseconds since the epoch) from which a time range counts back.
PreparedRequest prepare(const SearchProviderConfig& config, const QString& apiKey,
                        const QString& query, qint64 nowUs);

// The endpoint rule of a search: parses, has a host, no user information, no query or fragment
// (not even empty ones), HTTPS or plain HTTP to the local machine or the emulator's host.
bool isAllowedEndpoint(const QUrl& endpoint);

// The JSON body for an already trimmed and cut query (keys in the service's order).
QByteArray requestBody(const SearchProviderConfig& config, const QString& query, qint64 nowUs);
// DeepSeek's query: the date restriction travels in the text, within 128 code points.
QString deepSeekQuery(const QString& query, SearchTimeRange range, qint64 nowUs);
// The start of the time range (now minus whole days), or nullopt for `any`.
std::optional<qint64> rangeStartUs(SearchTimeRange range, qint64 nowUs);

// Reads a complete 2xx body: decoding, the service's error report, the result array and the
// walk that keeps at most maxResults sources. Throws SearchException.
QList<SearchSource> readResponse(const SearchProviderConfig& config, const QString& apiKey,
                                 const QByteArray& body);

} // namespace searchWire
