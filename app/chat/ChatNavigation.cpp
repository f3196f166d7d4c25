/*
 * Runs the chat's trips to other pages as coroutines: each opens a page through the host, waits
 * for its answer and then applies it to the chat state or the store. A guard taken at the start
 * tells after a wait whether the screen is still alive, and ShownChat tells whether it still shows
 * the same chat or draft. A stored chat is changed through the store and then reloaded or
 * refreshed, while a draft's model and memory choices are written straight into the fields.
 * Callbacks that need the state hold it weakly, so an open page does not keep the screen alive.
 */
#include "chat/ChatNavigation.h"

#include "agent/AgentRunner.h"
#include "api/ModelApiClient.h"
#include "chat/ChatDraftBinding.h"
#include "chat/ChatHomeState.h"
#include "chat/ChatHost.h"
#include "chat/ChatLoading.h"
#include "chat/ChatMoreMenu.h"
#include "chat/ProviderModels.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/PageRequests.h"

#include <algorithm>

namespace {

// The pages keep these callbacks for as long as they show; the screen may go first.
std::function<bool()> canClearDataOf(std::weak_ptr<ChatHomeState> weak) {
    // Once the state is gone or no longer alive the answer is false, so a page that outlasts the
    // screen sees clearing as not allowed.
    return [weak = std::move(weak)] {
        const std::shared_ptr<ChatHomeState> state = weak.lock();
        return state && state->alive() && state->canClearData();
    };
}

std::function<bool()> canChangeSearchOf(std::weak_ptr<ChatHomeState> weak) {
    return [weak = std::move(weak)] {
        const std::shared_ptr<ChatHomeState> state = weak.lock();
        return state && state->alive() && state->canChangeSearch();
    };
}

// The locked pointer lives in the coroutine's frame, so the state cannot be destroyed while the
// question is waiting for its answer.
QCoro::Task<bool> chatUsesMemoryOf(std::weak_ptr<ChatHomeState> weak) {
    const std::shared_ptr<ChatHomeState> state = weak.lock();
    if (!state || !state->alive()) {
        co_return false;
    }
    auto asking = state->chatUsesMemory();
    co_return co_await std::move(asking);
}

QCoro::Task<> toggleChatMemoryOf(std::weak_ptr<ChatHomeState> weak) {
    const std::shared_ptr<ChatHomeState> state = weak.lock();
    if (!state || !state->alive()) {
        co_return;
    }
    auto toggling = state->toggleChatMemory();
    co_await std::move(toggling);
}

// Asks only that the state still exists, not that it is alive; a state that is gone gives an empty
// list instead of a failure.
QCoro::Task<QStringList> loadModelsOf(std::weak_ptr<ChatHomeState> weak, ProviderConfig provider) {
    const std::shared_ptr<ChatHomeState> state = weak.lock();
    if (!state) {
        co_return QStringList();
    }
    auto loading = state->loadModels(std::move(provider));
    co_return co_await std::move(loading);
}

// The chat or draft noted before a page opened is still the one shown.
struct ShownChat final {
    // Empty for the new-chat draft. Two drafts would both have no id, so the generation is
    // compared as well.
    std::optional<qint64> topicId;
    qint64 generation = 0;

    static ShownChat of(const ChatHomeFields& f) { return {f.shownTopicId(), f.chatGeneration}; }
    bool same(const ChatHomeFields& f) const {
        return f.shownTopicId() == topicId && f.chatGeneration == generation;
    }
};

// Narrower than chatWorkRunning: recording and transcribing do not stand in the way of a model
// change.
bool modelChangeRefused(const ChatHomeFields& f) {
    return f.replying || f.sending || f.attaching;
}

} // namespace

ChatNavigation::ChatNavigation(ChatHomeState& state)
    : state_(state) {}

QCoro::Task<> ChatNavigation::openSettings() {
    const Guard guard = state_.aliveGuard();
    auto saving = state_.drafts().saveDraft();
    const bool saved = co_await std::move(saving);
    // A draft that could not be saved keeps the settings closed, as the host has not been asked
    // yet.
    if (!saved || !guard) {
        co_return;
    }
    ChatHost& host = state_.deps().host;
    auto opening =
        host.openResettingToChat(SettingsHubRequest{canClearDataOf(state_.weak_from_this())});
    const std::optional<SettingsHubResult> result = co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    // The answer picks one of three ways on: a stored file opens its chat at its message, an agent
    // request goes through openAgentChat, and no answer or another kind reloads the chat, whose
    // settings may have changed.
    if (const auto* file = result ? std::get_if<StoredChatFile>(&*result) : nullptr) {
        host.showDesktopChat();
        auto selecting = state_.selectTopic(file->topicId, file->messageId);
        co_await std::move(selecting);
    } else if (const auto* agent = result ? std::get_if<AgentChatRequest>(&*result) : nullptr) {
        auto opening = openAgentChat(*agent);
        co_await std::move(opening);
    } else {
        auto loading = state_.load();
        co_await std::move(loading);
    }
}

// Does nothing while an agent runner is active, or when the task names no chat or no user message.
// Callers reach it after a page has closed, so the guard is checked before the first wait too.
QCoro::Task<> ChatNavigation::openAgentChat(AgentChatRequest request) {
    const Guard guard = state_.aliveGuard();
    if (!guard || AgentRunner::active() != nullptr) {
        co_return;
    }
    const std::optional<qint64> topicId = request.task.topicId;
    if (!topicId || !request.task.userMessageId) {
        co_return;
    }
    // The list is read from the store again because the chat may have been deleted since the task
    // was created. The fields get the new list even then, before the notice says the chat has
    // changed.
    auto reading = state_.deps().store.topics();
    std::vector<ChatTopic> topics = co_await std::move(reading);
    if (!guard) {
        co_return;
    }
    // Must be worked out before the update below, which moves the list away and leaves nothing to
    // search.
    const bool exists = std::any_of(topics.begin(), topics.end(),
                                    [&](const ChatTopic& topic) { return topic.id == *topicId; });
    state_.update(ChatChange::lists, [&](ChatHomeFields& f) { f.topics = std::move(topics); });
    if (!exists) {
        state_.notify(QStringLiteral("i18n.agent_chat_changed"));
        co_return;
    }
    // A chat already on screen is not selected again, so the user message is passed on only when
    // another chat or the draft was shown.
    if (!state_.shows(*topicId)) {
        auto selecting = state_.selectTopic(*topicId, request.task.userMessageId);
        co_await std::move(selecting);
    }
    // Another chat may have been chosen during the selection. changeModel works on whichever chat
    // is shown, so it runs only if that is still the task's chat.
    if (guard && state_.shows(*topicId) && request.switchModel) {
        auto changing = changeModel();
        co_await std::move(changing);
    }
}

QCoro::Task<> ChatNavigation::openMessageSettings() {
    const Guard guard = state_.aliveGuard();
    const std::weak_ptr<ChatHomeState> weak = state_.weak_from_this();
    MessageSettingsRequest request;
    request.canChangeSearch = canChangeSearchOf(weak);
    // A chat in a project feeds no memory, so its page has no switch for it.
    if (!state_.fields().shownProjectId()) {
        // The lambda is no coroutine itself: it hands the weak pointer over as a parameter, which
        // is copied into the coroutine's frame. Captures of a coroutine lambda would be lost if
        // the lambda were destroyed during the wait.
        request.chatUsesMemory = [weak] { return chatUsesMemoryOf(weak); };
        request.toggleChatMemory = [weak] { return toggleChatMemoryOf(weak); };
    }
    auto opening = state_.deps().host.open(std::move(request));
    const std::optional<AgentChatRequest> result = co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    // An answer names an agent task whose chat is to be opened; without one the page was just
    // closed, and the reload picks up what was changed there.
    if (result) {
        auto agent = openAgentChat(*result);
        co_await std::move(agent);
    } else {
        auto loading = state_.load();
        co_await std::move(loading);
    }
}

QCoro::Task<> ChatNavigation::openModelSettings() {
    const Guard guard = state_.aliveGuard();
    auto opening = state_.deps().host.openResettingToChat(ModelSettingsRequest{});
    (void)co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    // The page's answer is dropped, so the chat reloads whether or not anything was changed.
    auto loading = state_.load();
    co_await std::move(loading);
}

// A chat in a project, or a memory turned off as a whole, refuses the switch with a notice.
// Otherwise the new value is the opposite of what chatUsesMemory answers at that moment.
QCoro::Task<> ChatNavigation::toggleChatMemory() {
    const Guard guard = state_.aliveGuard();
    if (state_.fields().shownProjectId()) {
        state_.notify(QStringLiteral("i18n.project_memory_detail"));
        co_return;
    }
    const ShownChat noted = ShownChat::of(state_.fields());
    ChatStore& store = state_.deps().store;
    auto enabled = store.memoryEnabled();
    const bool memoryOn = co_await std::move(enabled);
    if (!guard) {
        co_return;
    }
    if (!memoryOn) {
        state_.notify(QStringLiteral("i18n.memory_master_off"));
        co_return;
    }
    auto asking = state_.chatUsesMemory();
    const bool value = !co_await std::move(asking);
    // The switch belongs to the chat it was flipped on; another one shown now keeps its own.
    if (!guard || !noted.same(state_.fields())) {
        co_return;
    }
    // A stored chat's choice goes to the store, and the hints are refreshed after the write so
    // that they can show it. A draft has no id to store it under, so the code below keeps the
    // value in the fields and sets the hint along with it.
    if (noted.topicId) {
        auto writing = store.setMemoryTopicOverride(*noted.topicId, value);
        co_await std::move(writing);
        if (!guard) {
            co_return;
        }
        auto refreshing = state_.loading().refreshFeatureHints();
        co_await std::move(refreshing);
        co_return;
    }
    state_.update(ChatChange::hints, [value](ChatHomeFields& f) {
        f.draftMemoryOverride = value;
        f.chatMemoryOn = value;
    });
}

// With pickOnly the choice is only returned, and moving anything is left to the caller. Otherwise
// the choice becomes the list's filter and may move the chat shown. An empty result stands for a
// closed page as well as for a refused or failed move.
QCoro::Task<std::optional<ProjectSelection>> ChatNavigation::chooseProjects(bool pickOnly) {
    const Guard guard = state_.aliveGuard();
    ChatHost& host = state_.deps().host;
    host.closeDrawer();
    auto opening = host.open(ProjectsScreenRequest{pickOnly, true});
    const std::optional<ProjectSelection> selection = co_await std::move(opening);
    if (!guard) {
        co_return std::nullopt;
    }
    if (!pickOnly && selection) {
        // Checked after the page closes, since a reply may have begun while it was open; the
        // refusal leaves the filter as it was.
        if (chatWorkRunning(state_.fields())) {
            state_.notify(QStringLiteral("i18n.stop_the_current_response_before"));
            co_return std::nullopt;
        }
        // The row of all chats names no destination; that of the chats outside projects names
        // "no project".
        const bool namesDestination = selection->projectId || selection->ungroupedOnly;
        const std::optional<qint64> destination = selection->projectId;
        const ChatHomeFields& f = state_.fields();
        // Starts as true so that a choice that needs no move, such as the project the chat is
        // already in, still sets the filter below.
        bool moved = true;
        // For destination 7, a chat in project 7 stays open and only the filter changes, while a
        // chat in project 3 is left for a draft in project 7. The stored chat itself is not moved.
        if (f.currentTopic && namesDestination && f.currentTopic->projectId != destination) {
            auto leaving = leaveChatForProject(destination);
            moved = co_await std::move(leaving);
        } else if (!f.currentTopic && f.draftProjectId != destination) {
            const ProviderConfig* provider = f.allowedProvider(f.draftProviderId);
            auto moving =
                state_.draftToProject(provider != nullptr ? std::optional(*provider) : std::nullopt,
                                      f.draftModel, destination);
            moved = co_await std::move(moving);
        }
        if (!moved || !guard) {
            co_return std::nullopt;
        }
        state_.update(ChatChange::lists,
                      [&](ChatHomeFields& fields) { fields.projectFilter = *selection; });
    }
    auto loading = state_.load();
    co_await std::move(loading);
    // The drawer closed at the start opens again to show the filtered list, also when the page was
    // closed without a choice. A visible sidebar shows the list already.
    if (!pickOnly && guard && !host.sidebarShown()) {
        host.openDrawer();
    }
    co_return selection;
}

// Keeps the chat's service if it is still allowed, with the first non-empty of the chat's model,
// the draft's model and the service's own. Otherwise the first service in the list steps in with
// its own model; with no services both stay empty. All of this is settled before the wait.
QCoro::Task<bool> ChatNavigation::leaveChatForProject(std::optional<qint64> destination) {
    const ChatHomeFields& f = state_.fields();
    std::optional<ProviderConfig> provider;
    std::optional<QString> model;
    if (const ProviderConfig* own = f.allowedProvider(f.shownProviderId())) {
        provider = *own;
        if (!f.shownModel().isEmpty()) {
            model = f.shownModel();
        } else if (f.draftModel && !f.draftModel->isEmpty()) {
            model = f.draftModel;
        } else {
            model = own->model;
        }
    } else if (!f.providers.empty()) {
        provider = f.providers.front();
        model = provider->model;
    }
    auto moving = state_.draftToProject(std::move(provider), std::move(model), destination);
    co_return co_await std::move(moving);
}

// The list may stay open for long, so the chat noted and the offer of the project entry are both
// checked again before anything moves.
QCoro::Task<> ChatNavigation::assignCurrentProject() {
    const Guard guard = state_.aliveGuard();
    if (!projectEntryOffered(state_.fields())) {
        co_return;
    }
    const ShownChat noted = ShownChat::of(state_.fields());
    auto choosing = chooseProjects(true);
    const std::optional<ProjectSelection> selection = co_await std::move(choosing);
    if (!guard || !selection || !noted.same(state_.fields()) ||
        !projectEntryOffered(state_.fields())) {
        co_return;
    }
    bool failed = false;
    try {
        bool moved = true;
        const ChatHomeFields& f = state_.fields();
        if (!noted.topicId) {
            const ProviderConfig* provider = f.allowedProvider(f.draftProviderId);
            auto moving =
                state_.draftToProject(provider != nullptr ? std::optional(*provider) : std::nullopt,
                                      f.draftModel, selection->projectId);
            moved = co_await std::move(moving);
        } else {
            // Here the stored chat itself changes project and stays shown, unlike in
            // chooseProjects. A failure arrives as an exception, so moved stays true on this path.
            auto moving = state_.deps().store.moveTopic(*noted.topicId, selection->projectId);
            co_await std::move(moving);
        }
        if (moved && guard) {
            state_.update(ChatChange::lists,
                          [&](ChatHomeFields& fields) { fields.projectFilter = *selection; });
            auto loading = state_.load();
            co_await std::move(loading);
        }
    } catch (...) {
        // Catches a failed reload as well as a failed move, so the chat may already be in its new
        // project, with the filter set, when the notice appears.
        logSwallowed(logChat(), "project move", std::current_exception());
        failed = true;
    }
    if (failed) {
        state_.notify(QStringLiteral("i18n.project_operation_failed"));
    }
}

QCoro::Task<> ChatNavigation::changeModel() {
    const Guard guard = state_.aliveGuard();
    const ChatHomeFields& f = state_.fields();
    const ShownChat noted = ShownChat::of(f);
    // Noted before the page opens, because the reload and the error update below may change these
    // fields. It holds when an error shows, the last message is the user's and some message in the
    // chat has attachments.
    const bool retryHint =
        f.errorText && !f.messages.empty() && f.messages.back().isUser() &&
        std::any_of(f.messages.begin(), f.messages.end(),
                    [](const ChatMessage& message) { return !message.attachments.isEmpty(); });
    // With no service there is nothing to choose from, so the model settings open instead of the
    // switch.
    if (f.providers.empty()) {
        auto opening = openModelSettings();
        co_await std::move(opening);
        co_return;
    }
    if (modelChangeRefused(f)) {
        state_.notify(QStringLiteral("i18n.stop_the_current_response_before"));
        co_return;
    }
    const std::weak_ptr<ChatHomeState> weak = state_.weak_from_this();
    ChatStore* store = &state_.deps().store;
    ChatModelSelectorRequest request;
    request.options.providers = f.providers;
    request.options.topics = f.topics;
    request.options.initialProviderId = f.shownProviderId();
    request.options.initialModel = f.shownModel();
    request.options.loadModels = [weak](ProviderConfig provider) {
        return loadModelsOf(weak, std::move(provider));
    };
    // Captures the store and not the state, so the store must outlive the page that reads the
    // cache through it.
    request.options.cachedModels = [store](ProviderConfig provider) {
        return store->cachedModels(std::move(provider));
    };
    auto opening = state_.deps().host.open(std::move(request));
    const std::optional<ChatModelSelection> selection = co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    // Back from the page, the keyboard returns to the composer rather than the button that
    // opened it.
    state_.deps().host.moveFocus(ChatFocusTarget::composer);
    if (!selection || !noted.same(state_.fields())) {
        co_return;
    }
    // The selector stayed open while the chat went on; a reply begun meanwhile keeps its model.
    if (modelChangeRefused(state_.fields())) {
        state_.notify(QStringLiteral("i18n.stop_the_current_response_before"));
        co_return;
    }
    // A draft has no stored topic to update: the choice goes into its fields and any error shown
    // is cleared in the same update.
    if (!noted.topicId) {
        state_.update(ChatChange::shown | ChatChange::error, [&](ChatHomeFields& fields) {
            fields.draftProviderId = selection->providerId;
            fields.draftModel = selection->model;
            fields.errorText.reset();
            fields.errorAction = ChatErrorAction::none;
        });
    } else {
        TopicChanges changes;
        changes.providerId = selection->providerId;
        changes.model = selection->model;
        auto writing = store->updateTopic(*noted.topicId, changes);
        co_await std::move(writing);
        if (!guard) {
            co_return;
        }
        auto loading = state_.load();
        co_await std::move(loading);
        // Set after the reload so that the reload cannot overwrite it. A chat that had failed with
        // attachments now offers a retry with the new model; in other cases the error is cleared.
        if (guard) {
            state_.update(ChatChange::error, [retryHint](ChatHomeFields& fields) {
                if (retryHint) {
                    fields.errorText =
                        HostText::key(QStringLiteral("i18n.attachment_model_changed_retry"));
                    fields.errorAction = ChatErrorAction::retry;
                } else {
                    fields.errorText.reset();
                    fields.errorAction = ChatErrorAction::none;
                }
            });
        }
    }
    // Reached for drafts and stored chats alike, even if the screen went away during the reload;
    // it uses the store pointer taken earlier and not the state.
    auto remembering = store->saveLastChatSelection({selection->providerId, selection->model});
    co_await std::move(remembering);
}

QCoro::Task<QStringList> ChatNavigation::loadModels(ProviderConfig provider) {
    auto fetching =
        fetchProviderModels(state_.deps().store, state_.deps().replyClients, std::move(provider));
    co_return co_await std::move(fetching);
}
