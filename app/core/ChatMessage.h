// One stored message of a chat (a row of messages) with its web sources, attachments and cited
// knowledge excerpts.
#pragma once

#include "core/ChatAttachment.h"
#include "core/KnowledgeSource.h"
#include "search/SearchSource.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

struct ChatMessage {
    qint64 id = 0;
    QString role; // "user" or "assistant"
    QString content;
    std::optional<QString> providerName;
    std::optional<QString> providerPresetId;
    std::optional<QString> modelId;
    std::optional<qint64> firstTokenMs;
    std::optional<qint64> totalMs;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    QList<SearchSource> searchSources;
    QList<ChatAttachment> attachments;
    QList<KnowledgeSource> knowledgeSources;
    // The stored attachments could not be read: the message stands without them, and the row
    // is left as it is.
    bool attachmentsUnreadable = false;

    bool isUser() const { return role == QLatin1String("user"); }

    // The content, or the attachment names joined with ", " when the content is empty: what
    // stands for the message where only text can be used.
    QString titleContent() const;

    // From a row with the column names of messages. id, topic_id and created_at must be
    // integers and provider_id an integer or NULL (an absent QVariant or a null one); the
    // attachments and knowledge_sources columns must decode. Throws TypeError otherwise.
    // Damaged search_sources only empty the sources.
    static ChatMessage fromMap(const QVariantMap& row);

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
