/*
 * Forwards the chat list's reads and changes to the ChatStore it holds by reference. These are
 * plain functions, not coroutines: each hands back the store's own task, so a failure inside that
 * task reaches whoever awaits it here. Renaming alone does more, as it packs the title into a set
 * of changes first.
 */
#include "chat/TopicListStore.h"

#include "core/ChatStore.h"

QCoro::Task<std::vector<ChatTopic>> ChatTopicListStore::topics() {
    return store_.topics();
}

QCoro::Task<std::vector<ChatProject>> ChatTopicListStore::projects() {
    return store_.projects();
}

QCoro::Task<std::vector<ProviderConfig>> ChatTopicListStore::providers() {
    return store_.providers();
}

QCoro::Task<QSet<qint64>> ChatTopicListStore::watchTopicIds() {
    return store_.watchTopicIds();
}

QCoro::Task<QSet<qint64>> ChatTopicListStore::searchedTopicIds() {
    return store_.searchedTopicIds();
}

QCoro::Task<std::vector<HistoryMatch>>
ChatTopicListStore::searchHistory(QString query, std::optional<qint64> projectId,
                                  bool ungroupedOnly, DatabaseCancellation cancellation) {
    return store_.searchHistory(std::move(query), projectId, ungroupedOnly,
                                std::move(cancellation));
}

QCoro::Task<> ChatTopicListStore::pinTopic(qint64 topicId, bool pinned) {
    return store_.pinTopic(topicId, pinned);
}

QCoro::Task<> ChatTopicListStore::moveTopic(qint64 topicId, std::optional<qint64> projectId) {
    return store_.moveTopic(topicId, projectId);
}

QCoro::Task<> ChatTopicListStore::renameTopic(qint64 topicId, QString title) {
    // Only the title is filled in; the other members keep their defaults, so no other change is
    // asked for.
    TopicChanges changes;
    changes.title = std::move(title);
    return store_.updateTopic(topicId, std::move(changes));
}

QCoro::Task<> ChatTopicListStore::deleteTopic(qint64 topicId) {
    return store_.deleteTopic(topicId);
}
