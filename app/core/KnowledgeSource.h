// One cited excerpt of a project's knowledge base, carried by the reply that used it and shown
// as a citation under it.
#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>

#include <optional>

struct KnowledgeSource {
    qint64 documentId = 0;
    QString name;     // the document's name
    qint64 chunk = 0; // the 0-based window number in the document
    QString text;     // the excerpt
    std::optional<QString> storedLabel;

    // The stored label, else "K<documentId>-<chunk + 1>".
    QString label() const;

    // {"documentId", "name", "chunk", "text"} and "label" only when one is stored.
    Json toJson() const;
    // Strict: the four members with their types; "label" a text, absent or null. TypeError.
    static KnowledgeSource fromJson(const Json& object);

    // None for an empty list (the column stays NULL), else the JSON array.
    static std::optional<QString> encode(const QList<KnowledgeSource>& sources);
    // None gives the empty list; anything but an array of valid objects throws TypeError.
    static QList<KnowledgeSource> decode(const std::optional<QString>& stored);

    friend bool operator==(const KnowledgeSource&, const KnowledgeSource&) = default;
};
