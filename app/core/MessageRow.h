// One new row of messages, its columns encoded on the calling thread: what addMessage writes,
// what a chat's first message is, and what a streaming reply's recovery row keeps until the
// reply is stored.
#pragma once

#include "core/ChatAttachment.h"
#include "core/Json.h"
#include "core/KnowledgeSource.h"
#include "core/ProviderConfig.h"
#include "search/SearchSource.h"

#include <QList>
#include <QString>

#include <optional>

class SqliteConnection;
struct NewMessageDetails;

struct MessageRow {
    qint64 topicId = 0;
    QString role;
    QString content;
    qint64 createdAt = 0;
    // The service as the row keeps it: a service not stored yet (id 0) has no row to point at.
    std::optional<qint64> providerId;
    QString providerName;
    std::optional<QString> providerPresetId;
    QString modelId;
    std::optional<qint64> firstTokenMs;
    std::optional<qint64> totalMs;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    // The JSON columns as stored; none is NULL.
    std::optional<QString> searchSources;
    std::optional<QString> attachments;
    std::optional<QString> knowledgeSources;

    // A new message of the chat, written at createdAt, with the details a reply brings (its
    // service, times, tokens and sources; attachments are the caller's to add).
    static MessageRow added(qint64 topicId, QString role, QString content, QString modelId,
                            const ProviderConfig& provider, const NewMessageDetails& details,
                            qint64 createdAt);

    // The preset lookup reads the language tables: called on the UI thread.
    void setService(const ProviderConfig& provider);
    void setSearchSources(const QList<SearchSource>& sources);
    void setAttachments(const QList<ChatAttachment>& list);
    void setKnowledgeSources(const QList<KnowledgeSource>& sources);

    // Inserts the row and moves its chat's updated_at to createdAt; the new message's id.
    qint64 insert(SqliteConnection& connection) const;

    Json toJson() const;
    // Throws TypeError when the object is not such a row or a JSON column does not decode.
    static MessageRow fromJson(const Json& object);
};
