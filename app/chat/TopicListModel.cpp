/*
 * Serves the rows of the chat list from a single Source, which holds either the topics or the
 * matches of a search. showMatches picks between the two in rowCount(), topicAt() and subtitleAt()
 * alike, so a row number means the same entry in each. data() checks the index once and then
 * builds its answers on these methods.
 */
#include "chat/TopicListModel.h"

#include "chat/TopicRows.h"
#include "i18n/I18n.h"

void TopicListModel::setSource(Source source) {
    // The swap must lie between the two reset calls: views drop their old indexes and read all
    // rows anew.
    beginResetModel();
    source_ = std::move(source);
    endResetModel();
}

// The reference points into source_ and ends with the next setSource().
const ChatTopic& TopicListModel::topicAt(int row) const {
    return source_.showMatches ? source_.matches.at(std::size_t(row)).topic
                               : source_.topics.at(std::size_t(row));
}

QString TopicListModel::subtitleAt(int row) const {
    return source_.showMatches ? source_.matches.at(std::size_t(row)).excerpt
                               : topicSubtitle(topicAt(row), source_.projects, source_.providers);
}

int TopicListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children.
    if (parent.isValid()) {
        return 0;
    }
    return int(source_.showMatches ? source_.matches.size() : source_.topics.size());
}

QVariant TopicListModel::data(const QModelIndex& index, int role) const {
    // With three rows, 0 to 2 pass.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ChatTopic& topic = topicAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return topic.title;
    case topicIdRole:
        return topic.id;
    case messageIdRole: {
        if (!source_.showMatches) {
            return {};
        }
        const auto& matchId = source_.matches.at(std::size_t(index.row())).matchId;
        // A match without a message id gives an empty value, just as a plain topic does.
        return matchId ? QVariant(*matchId) : QVariant();
    }
    case subtitleRole:
        return subtitleAt(index.row());
    case Qt::AccessibleTextRole:
        // Joined into one text because a screen reader speaks the row as a whole.
        return topic.title + QStringLiteral(", ") + subtitleAt(index.row());
    case Qt::AccessibleDescriptionRole: {
        // What the row's icon and its badge say to the eye.
        QString kind = source_.watchTopicIds.contains(topic.id) ? T(QStringLiteral("i18n.watch"))
                                                                : T(QStringLiteral("i18n.chats"));
        if (source_.searchedTopicIds.contains(topic.id)) {
            kind += QStringLiteral(", ") + T(QStringLiteral("i18n.web_search"));
        }
        return kind;
    }
    case isMatchRole:
        return source_.showMatches;
    case isWatchRole:
        return source_.watchTopicIds.contains(topic.id);
    case isSearchedRole:
        return source_.searchedTopicIds.contains(topic.id);
    case isCurrentRole:
        return source_.currentTopicId == topic.id;
    default:
        return {};
    }
}
