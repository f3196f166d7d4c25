/*
 * Works out the page's title, error card, project bar and list signature from the ChatHomeFields
 * passed in, keeping nothing between calls and changing nothing. The answers about a running or an
 * unsaved reply compare the topic id kept with it against shownTopicId(), so a reply of another
 * chat does not count for the one on screen.
 */
#include "chat/ChatPageModel.h"

#include "core/ProviderPreset.h"
#include "i18n/I18n.h"

#include <QHashFunctions>

ChatPageTitle chatPageTitle(const ChatHomeFields& fields) {
    // Half a draft counts as none: without a topic, a service with no model still gives the plain
    // title, and chatShowsList() applies the same test.
    const bool draftComplete = fields.draftProviderId && fields.draftModel;
    if (!fields.currentTopic && !draftComplete) {
        return {T(QStringLiteral("Tavrine")), std::nullopt, std::nullopt};
    }
    const ProviderConfig* provider = fields.allowedProvider(fields.shownProviderId());
    // A null provider swaps only the name and leaves both badge fields empty; the model still
    // shows.
    const QString name =
        provider != nullptr ? provider->name : T(QStringLiteral("i18n.service_deleted"));
    ChatPageTitle title{name + QStringLiteral(" · ") + fields.shownModel(), std::nullopt,
                        std::nullopt};
    if (provider != nullptr) {
        title.providerName = provider->name;
        if (const std::optional<ProviderPreset> preset = presetForProvider(*provider)) {
            title.presetId = preset->id;
        }
    }
    return title;
}

bool chatShowsList(const ChatHomeFields& fields) {
    return fields.currentTopic || (fields.draftProviderId && fields.draftModel);
}

bool chatCanRetry(const ChatHomeFields& fields) {
    return !fields.messages.empty() && fields.messages.back().isUser();
}

const ChatMessage* chatUnsavedReplyShown(const ChatHomeFields& fields) {
    const std::optional<UnsavedReply>& unsaved = fields.unsavedReply;
    // The pointer leads into fields, so it is good only while that unsaved reply stays in place.
    return unsaved && fields.shownTopicId() == unsaved->topicId ? &unsaved->message : nullptr;
}

std::optional<ChatErrorCardContent> chatErrorCard(const ChatHomeFields& fields) {
    // A set errorText wins; the card for the unsaved reply comes up only without one.
    if (fields.errorText) {
        return ChatErrorCardContent{*fields.errorText, fields.errorAction};
    }
    if (chatUnsavedReplyShown(fields) != nullptr) {
        return ChatErrorCardContent{HostText::key(QStringLiteral("i18n.reply_not_saved_yet")),
                                    ChatErrorAction::saveReply};
    }
    return std::nullopt;
}

std::optional<QString> chatProjectBarName(const ChatHomeFields& fields) {
    const std::optional<qint64> projectId = fields.shownProjectId();
    if (!projectId) {
        return std::nullopt;
    }
    for (const ChatProject& project : fields.projects) {
        if (project.id == *projectId) {
            return project.name;
        }
    }
    return T(QStringLiteral("i18n.project_space"));
}

bool chatProjectBarEnabled(const ChatHomeFields& fields) {
    return !fields.sending && !fields.replying;
}

bool chatReplyRunsHere(const ChatHomeFields& fields) {
    return fields.replying && fields.replyingTopicId &&
           fields.replyingTopicId == fields.shownTopicId();
}

int chatListRevision(const std::vector<ChatTopic>& topics) {
    size_t seed = 0;
    for (const ChatTopic& topic : topics) {
        // Each hash seeds the next, so the order of the chats counts; a chat without a project
        // hashes as -1.
        seed = qHashMulti(seed, topic.id, topic.title, topic.projectId.value_or(-1), topic.pinnedAt,
                          topic.updatedAt);
    }
    return int(seed);
}
