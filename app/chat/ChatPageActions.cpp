/*
 * Carries out the chat page's own actions by joining calls to the host with operations of the
 * shared chat state. Coroutines that work with the state hold a shared_ptr to it across their
 * waits, and those with steps left after a page also take a guard, which stops them once the
 * screen has closed. Choices made in the drawer close it first and then pass to the state, while
 * pages that may have changed stored data are followed by a reload.
 */
#include "chat/ChatPageActions.h"

#include "agent/AgentRunner.h"
#include "chat/ChatHost.h"
#include "chat/MessageCopy.h"
#include "chat/WebLink.h"
#include "core/ChatStore.h"
#include "core/PageRequests.h"
#include "core/ProviderPreset.h"

#include <exception>
#include <memory>

ChatPageActions::ChatPageActions(ChatPageParts parts)
    : parts_(parts) {}

QCoro::Task<> ChatPageActions::copyBubble(QString text, bool assistant) {
    // The screen's parts outlive its guard; this object may not.
    const ChatPageParts parts = parts_;
    const std::shared_ptr<ChatHomeState> self = parts.state.shared_from_this();
    const Guard guard = parts.state.aliveGuard();
    HostActionList list;
    list.title = HostText::key(QStringLiteral("i18n.copy_message"));
    list.entries = {{HostText::key(QStringLiteral("i18n.copy_markdown_source"))},
                    {HostText::key(QStringLiteral("i18n.copy_formatted_text"))}};
    list.cancel = HostText::key(QStringLiteral("i18n.cancel"));
    auto choosing = parts.host.showActionList(std::move(list));
    const std::optional<int> choice = co_await std::move(choosing);
    // The index follows the order of list.entries: 0 is the Markdown source, 1 the formatted text.
    // No choice, or an index outside these two, ends without a notice.
    if (!guard || !choice || *choice < 0 || *choice > 1) {
        co_return;
    }
    const MessageCopyFormat format =
        *choice == 0 ? MessageCopyFormat::markdown : MessageCopyFormat::formatted;
    bool copied = true;
    try {
        auto copying =
            copyMessage(std::move(text), format, assistant, parts.messenger, parts.clipboard);
        co_await std::move(copying);
    } catch (const std::exception&) {
        // Only a std::exception turns into the failure notice; anything else thrown passes on to
        // whoever awaits this coroutine.
        copied = false;
    }
    if (!guard) {
        co_return;
    }
    parts.state.notify(copied ? QStringLiteral("i18n.copied")
                              : QStringLiteral("i18n.could_not_copy"));
}

void ChatPageActions::openMarkdownLink(const std::optional<QString>& link) {
    const std::optional<QUrl> url = link ? webLink(*link) : std::nullopt;
    bool opened = false;
    if (url) {
        try {
            // Fully encoded, so the opener gets plain ASCII: a space in the path goes out as %20.
            opened = parts_.host.openLink(url->toString(QUrl::FullyEncoded));
        } catch (const std::exception&) {
            opened = false;
        }
    }
    // A missing link, one that webLink turns down, an opener that returns false and one that
    // throws all end in this one notice.
    if (!opened) {
        parts_.state.notify(QStringLiteral("i18n.unable_to_open_this_link"));
    }
}

void ChatPageActions::openTopics() {
    if (parts_.state.alive()) {
        parts_.host.openDrawer();
    }
}

void ChatPageActions::closeTopics() {
    parts_.host.closeDrawer();
}

QCoro::Task<> ChatPageActions::chooseTopic(qint64 topicId) {
    auto choosing = chooseSearchMatch(topicId, std::nullopt);
    co_await std::move(choosing);
}

QCoro::Task<> ChatPageActions::chooseSearchMatch(qint64 topicId, std::optional<qint64> messageId) {
    // Keeps the state alive until the selection is done; after the wait nothing of this object is
    // touched.
    const std::shared_ptr<ChatHomeState> self = parts_.state.shared_from_this();
    closeTopics();
    parts_.host.showDesktopChat();
    auto selecting = self->selectTopic(topicId, messageId);
    co_await std::move(selecting);
}

QCoro::Task<> ChatPageActions::newInProject(std::optional<qint64> projectId) {
    const std::shared_ptr<ChatHomeState> self = parts_.state.shared_from_this();
    closeTopics();
    auto starting = self->newTopic(projectId, true);
    co_await std::move(starting);
}

QCoro::Task<> ChatPageActions::settingsFromDrawer() {
    const std::shared_ptr<ChatHomeState> self = parts_.state.shared_from_this();
    closeTopics();
    auto opening = self->openSettings();
    co_await std::move(opening);
}

QCoro::Task<> ChatPageActions::openSearchSettings() {
    const std::shared_ptr<ChatHomeState> self = parts_.state.shared_from_this();
    const Guard guard = self->aliveGuard();
    auto opening = parts_.host.openResettingToChat(SearchSettingsRequest{});
    co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    auto loading = self->load();
    co_await std::move(loading);
}

QCoro::Task<> ChatPageActions::editCurrentProvider() {
    const std::shared_ptr<ChatHomeState> self = parts_.state.shared_from_this();
    const Guard guard = self->aliveGuard();
    const ChatHomeFields& fields = self->fields();
    const ProviderConfig* provider = fields.allowedProvider(fields.shownProviderId());
    if (provider == nullptr) {
        // Without an allowed service there is nothing to edit, so the service list opens and the
        // steps below, the reload included, are skipped.
        auto opening = self->openProviders();
        co_await std::move(opening);
        co_return;
    }
    ProviderEditorRequest request{presetForProvider(*provider), *provider};
    auto editing = parts_.host.open(std::move(request));
    const std::optional<bool> saved = co_await std::move(editing);
    if (!guard) {
        co_return;
    }
    auto loading = self->load();
    co_await std::move(loading);
    // The reload above runs whatever the editor answered. Only an answer of true clears the error;
    // false and a page closed without an answer leave it as the reload set it.
    if (!guard || saved != true) {
        co_return;
    }
    self->update(ChatChange::error, [](ChatHomeFields& f) {
        f.errorText.reset();
        f.errorAction = ChatErrorAction::none;
    });
}

QCoro::Task<> ChatPageActions::manageCurrentProject() {
    const std::shared_ptr<ChatHomeState> self = parts_.state.shared_from_this();
    const Guard guard = self->aliveGuard();
    auto reading = parts_.store.project(self->fields().shownProjectId());
    std::optional<ChatProject> project = co_await std::move(reading);
    // If the store gives no project, no editor opens and no notice appears.
    if (!guard || !project) {
        co_return;
    }
    auto opening = parts_.host.open(ProjectEditorRequest{std::move(project)});
    co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    // The editor's answer is not looked at: the reload shows the project as it is now stored.
    auto loading = self->load();
    co_await std::move(loading);
}

QCoro::Task<> ChatPageActions::openContextWindow() {
    // Nothing follows the wait here, so there is no guard to check and no reload.
    const std::shared_ptr<ChatHomeState> self = parts_.state.shared_from_this();
    auto opening = parts_.host.open(ChatContextRequest{false});
    co_await std::move(opening);
}

QCoro::Task<> ChatPageActions::openAgentDetails(std::shared_ptr<AgentTask> task) {
    const std::shared_ptr<ChatHomeState> self = parts_.state.shared_from_this();
    const Guard guard = self->aliveGuard();
    auto opening = parts_.host.open(AgentTaskPageRequest{std::move(task)});
    std::optional<AgentChatRequest> request = co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    if (request) {
        // openAgentChat checks the task and its chat itself and reads the topics again, so no
        // reload follows on this path.
        auto switching = self->openAgentChat(std::move(*request));
        co_await std::move(switching);
        co_return;
    }
    // The page may have changed or deleted the task: the chat shows what is stored now.
    auto loading = self->load();
    co_await std::move(loading);
}

// Compares the active runner's task with the chat shown. Two empty ids count as equal, which
// covers the draft; a task of chat 5 does not count while chat 8 is shown, nor does one whose
// status is not running.
bool ChatPageActions::agentRunningHere() const {
    const AgentRunner* runner = AgentRunner::active();
    if (runner == nullptr || !runner->task()) {
        return false;
    }
    const AgentTask& task = *runner->task();
    // A task without a chat runs for the new-chat draft.
    return task.topicId == parts_.state.fields().shownTopicId() &&
           task.status == AgentTask::running;
}
