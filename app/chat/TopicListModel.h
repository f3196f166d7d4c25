// The rows of the chat list: one per visible chat, or one per history match while a search
// shows its hits. Only the rows a view asks for are composed, so thousands of chats cost no
// more than the screenful that shows.
#pragma once

#include "core/ChatProject.h"
#include "core/ChatTopic.h"
#include "core/ProviderConfig.h"

#include <QAbstractListModel>
#include <QSet>

#include <optional>
#include <vector>

class TopicListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        topicIdRole = Qt::UserRole + 1, // qint64
        messageIdRole,                  // match rows: the message id, or an invalid value
        subtitleRole,                   // the chat's subtitle, or the match's excerpt
        isMatchRole,                    // bool
        isWatchRole,                    // bool: a chat made on the watch
        isSearchedRole,                 // bool: a chat that used web search
        isCurrentRole,                  // bool: the chat the chat page shows
    };

    // What the rows are composed from; each list is kept as given.
    struct Source {
        std::vector<ChatTopic> topics;
        std::vector<HistoryMatch> matches;
        bool showMatches = false;
        std::vector<ChatProject> projects;
        std::vector<ProviderConfig> providers;
        QSet<qint64> watchTopicIds;
        QSet<qint64> searchedTopicIds;
        std::optional<qint64> currentTopicId;
    };

    using QAbstractListModel::QAbstractListModel;

    void setSource(Source source);
    const Source& source() const { return source_; }
    // The chat of a row.
    const ChatTopic& topicAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QString subtitleAt(int row) const;

    Source source_;
};
