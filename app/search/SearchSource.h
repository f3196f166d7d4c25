// The sources a web search kept: stored with the reply that used them (a JSON array in the
// message's search_sources column and in agent task data), handed to the model as an evidence
// block, and shown under the reply.
#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>

#include <optional>

struct SearchSource {
    QString title;
    QString url;
    QString excerpt;
    std::optional<QString> publishedAt; // as the service gave it

    // "title", "url", "excerpt" and, only when set, "publishedAt".
    Json toJson() const;
    // Strict: the three texts required, publishedAt a text, absent or null; throws TypeError.
    static SearchSource fromJson(const Json& object);
    // The stored column: null, damaged text or any unreadable element give an empty list;
    // sources whose address is no longer safe are dropped, and at most ten are read.
    static QList<SearchSource> decode(const std::optional<QString>& stored);
    // The same from the column's UTF-8 text as SQLite holds it, parsed once without a copy.
    static QList<SearchSource> decodeUtf8(QByteArrayView stored);
    // The column's value for a list of sources: a compact JSON array.
    static QString encode(const QList<SearchSource>& sources);

    friend bool operator==(const SearchSource&, const SearchSource&) = default;
};

struct SearchResult {
    QList<SearchSource> sources;
    qint64 retrievedAtUs = 0; // when the search finished, microseconds since the epoch

    // The evidence block appended to the last user message.
    QString context() const;
};

namespace searchTime {

// ISO 8601 in UTC: date, "T", time with milliseconds, three more digits of microseconds when
// they are not zero, then "Z".
QString isoUtc(qint64 microsecondsSinceEpoch);

} // namespace searchTime
