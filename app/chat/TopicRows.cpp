/*
 * Works out what the chat list shows from the values passed in and keeps no state between calls.
 * The filter's name and a chat's subtitle both look projects up through findProject(), which
 * treats a missing id and an unknown one alike. Filter and action labels come back as untranslated
 * keys, while the subtitle is translated here.
 */
#include "chat/TopicRows.h"

#include "i18n/I18n.h"

#include <algorithm>

std::vector<ChatTopic> visibleTopics(const std::vector<ChatTopic>& topics,
                                     const ProjectSelection& selection) {
    if (!selection.projectId && !selection.ungroupedOnly) {
        return topics;
    }
    std::vector<ChatTopic> shown;
    // Comparing the optionals serves both filters: project 7 keeps the chats whose projectId is 7,
    // and an empty projectId with ungroupedOnly keeps the chats that have none. A set projectId
    // wins over ungroupedOnly.
    std::copy_if(
        topics.begin(), topics.end(), std::back_inserter(shown),
        [&selection](const ChatTopic& topic) { return topic.projectId == selection.projectId; });
    return shown;
}

namespace {

// The result points into the given vector, so it holds only while that vector is unchanged.
const ChatProject* findProject(const std::vector<ChatProject>& projects, std::optional<qint64> id) {
    if (!id) {
        return nullptr;
    }
    const auto found = std::find_if(projects.begin(), projects.end(),
                                    [id](const ChatProject& project) { return project.id == *id; });
    return found == projects.end() ? nullptr : &*found;
}

} // namespace

QString filterName(const ProjectSelection& selection, const std::vector<ChatProject>& projects) {
    if (!selection.projectId) {
        return selection.ungroupedOnly ? QStringLiteral("i18n.ungrouped_chats")
                                       : QStringLiteral("i18n.all_chats");
    }
    const ChatProject* project = findProject(projects, selection.projectId);
    return project ? project->name : QString();
}

QString topicSubtitle(const ChatTopic& topic, const std::vector<ChatProject>& projects,
                      const std::vector<ProviderConfig>& providers) {
    static const QString dot = QStringLiteral(" · ");
    QString subtitle;
    if (isPinned(topic)) {
        subtitle += T(QStringLiteral("i18n.pinned_chat")) + dot;
    }
    if (const ChatProject* project = findProject(projects, topic.projectId)) {
        subtitle += project->name;
    }
    if (topic.projectId) {
        subtitle += dot;
    }
    const ProviderConfig* provider = findProvider(providers, topic.providerId);
    subtitle += provider ? provider->name : T(QStringLiteral("i18n.service_deleted"));
    subtitle += dot + topic.model;
    return subtitle;
}

std::vector<TopicActionEntry> topicActions(const ChatTopic& topic,
                                           std::optional<qint64> replyingTopicId) {
    std::vector<TopicActionEntry> entries;
    entries.push_back({TopicAction::pin, isPinned(topic) ? QStringLiteral("i18n.unpin_chat")
                                                         : QStringLiteral("i18n.pin_chat")});
    // An empty replyingTopicId equals no id, so moving is offered whenever no reply runs.
    if (replyingTopicId != topic.id) {
        entries.push_back({TopicAction::move, QStringLiteral("i18n.move_to_project")});
    }
    entries.push_back({TopicAction::rename, QStringLiteral("i18n.rename")});
    entries.push_back({TopicAction::remove, QStringLiteral("i18n.delete_chat"), true});
    return entries;
}
