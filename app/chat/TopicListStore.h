// What the chat list reads and changes in the store, as one narrow interface: the real one is
// the application's ChatStore, and tests hold its answers to order the races they check.
#pragma once

#include "core/ChatProject.h"
#include "core/ChatTopic.h"
#include "core/Database.h"
#include "core/ProviderConfig.h"

#include <QCoroTask>
#include <QSet>

#include <optional>
#include <vector>

class ChatStore;

class TopicListStore {
public:
    virtual ~TopicListStore() = default;

    virtual QCoro::Task<std::vector<ChatTopic>> topics() = 0;
    virtual QCoro::Task<std::vector<ChatProject>> projects() = 0;
    virtual QCoro::Task<std::vector<ProviderConfig>> providers() = 0;
    virtual QCoro::Task<QSet<qint64>> watchTopicIds() = 0;
    virtual QCoro::Task<QSet<qint64>> searchedTopicIds() = 0;
    virtual QCoro::Task<std::vector<HistoryMatch>>
    searchHistory(QString query, std::optional<qint64> projectId, bool ungroupedOnly,
                  DatabaseCancellation cancellation) = 0;
    virtual QCoro::Task<> pinTopic(qint64 topicId, bool pinned) = 0;
    virtual QCoro::Task<> moveTopic(qint64 topicId, std::optional<qint64> projectId) = 0;
    virtual QCoro::Task<> renameTopic(qint64 topicId, QString title) = 0;
    virtual QCoro::Task<> deleteTopic(qint64 topicId) = 0;
};

// The chat list's store over a ChatStore, which must outlive it.
class ChatTopicListStore final : public TopicListStore {
public:
    explicit ChatTopicListStore(ChatStore& store)
        : store_(store) {}

    QCoro::Task<std::vector<ChatTopic>> topics() override;
    QCoro::Task<std::vector<ChatProject>> projects() override;
    QCoro::Task<std::vector<ProviderConfig>> providers() override;
    QCoro::Task<QSet<qint64>> watchTopicIds() override;
    QCoro::Task<QSet<qint64>> searchedTopicIds() override;
    QCoro::Task<std::vector<HistoryMatch>>
    searchHistory(QString query, std::optional<qint64> projectId, bool ungroupedOnly,
                  DatabaseCancellation cancellation) override;
    QCoro::Task<> pinTopic(qint64 topicId, bool pinned) override;
    QCoro::Task<> moveTopic(qint64 topicId, std::optional<qint64> projectId) override;
    QCoro::Task<> renameTopic(qint64 topicId, QString title) override;
    QCoro::Task<> deleteTopic(qint64 topicId) override;

private:
    ChatStore& store_;
};
