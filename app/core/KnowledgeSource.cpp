/*
 * Turns cited excerpts into the JSON text of a database column and back. encode and decode handle
 * a whole list, toJson and fromJson a single record. The computed label never enters the JSON, so
 * a source without a stored label is still without one after a round trip.
 */
#include "core/KnowledgeSource.h"

#include "core/Errors.h"

QString KnowledgeSource::label() const {
    if (storedLabel) {
        return *storedLabel;
    }
    // The chunk counts from 0 in storage and from 1 in the label: document 12 with chunk 0 reads
    // "K12-1".
    return QLatin1Char('K') + QString::number(documentId) + QLatin1Char('-') +
           QString::number(chunk + 1);
}

Json KnowledgeSource::toJson() const {
    Json object = Json::object();
    object["documentId"] = documentId;
    object["name"] = json::toStd(name);
    object["chunk"] = chunk;
    object["text"] = json::toStd(text);
    // Tests storedLabel instead of calling label(): a computed label written here would come back
    // as a stored one, and the source would no longer equal the one that was saved.
    if (storedLabel) {
        object["label"] = json::toStd(*storedLabel);
    }
    return object;
}

KnowledgeSource KnowledgeSource::fromJson(const Json& object) {
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("a knowledge source must be an object"));
    }
    KnowledgeSource source;
    source.documentId = json::requireInt(object, "documentId");
    source.name = json::requireString(object, "name");
    source.chunk = json::requireInt(object, "chunk");
    source.text = json::requireString(object, "text");
    source.storedLabel = json::optionalString(object, "label");
    return source;
}

std::optional<QString> KnowledgeSource::encode(const QList<KnowledgeSource>& sources) {
    if (sources.isEmpty()) {
        return std::nullopt;
    }
    return QString::fromUtf8(json::dump(json::writeRecords(sources)));
}

QList<KnowledgeSource> KnowledgeSource::decode(const std::optional<QString>& stored) {
    if (!stored) {
        return {};
    }
    std::optional<QList<KnowledgeSource>> sources =
        json::parseRecords<KnowledgeSource>(stored->toUtf8());
    if (!sources) {
        throw TypeError(QStringLiteral("knowledge sources must be a JSON array"));
    }
    return std::move(*sources);
}
