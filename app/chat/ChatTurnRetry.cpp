// Stop, retry, resume and chat titles: the operations that complete the conversation turn.
#include "chat/ChatTurn.h"

#include "agent/AgentPolicy.h"
#include "agent/AgentStore.h"
#include "api/ModelApiClient.h"
#include "chat/ChatDraftBinding.h"
#include "chat/ChatFailureText.h"
#include "chat/ChatHomeState.h"
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"

// The flag is set before the cancel, so whatever runs because the request ends already finds
// stopRequested true. Without an active client only the flag and the agent pause take effect.
void ChatTurn::stopReply() {
    state_.update({}, [](ChatHomeFields& f) { f.stopRequested = true; });
    if (const std::shared_ptr<ModelApiClient> client = state_.activeClient()) {
        client->cancel();
    }
    state_.pauseAgentRun();
}

// Answers the chat's last user message again without adding one: the history is read back from the
// store, then service, model, key and system prompt are resolved in that order and handed to
// requestReply. A refusal ends it before any flag is raised, with a notice only when the refusal
// carries one.
QCoro::Task<> ChatTurn::retryReply() {
    const ChatRefusal refusal = state_.refusal(ChatOperation::retry);
    if (!refusal.allowed()) {
        if (refusal.kind == ChatRefusal::Kind::notice) {
            state_.notify(refusal.noticeKey);
        }
        co_return;
    }
    const Guard guard = state_.aliveGuard();
    ChatStore& store = state_.deps().store;
    Request request;
    // The dereference needs a current topic, and the refusal check above is the only gate here.
    // The topic is copied, so the steps below stay with this chat even when the user opens
    // another.
    request.chat = *state_.fields().currentTopic;
    request.storeFailedKey = QStringLiteral("i18n.retry_failed");
    const quint64 run = ++sendRuns_;
    state_.update(ChatChange::turn, [](ChatHomeFields& f) { f.sending = true; });
    try {
        // A reply the store refused is stored first; the chat then ends with it. While the
        // store still refuses it, no new reply may take its place (the card says why).
        auto saving = storeUnsavedReply(request.chat.id);
        const bool saved = co_await std::move(saving);
        auto reading = store.messages(request.chat.id);
        // Read after the refused reply was stored, so the history includes it. Such a history no
        // longer ends with a user message, and the condition below then asks for no second reply.
        request.history = co_await std::move(reading);
        const ProviderConfig* provider = state_.fields().allowedProvider(request.chat.providerId);
        // requireService stands last because it puts up the error card; when an earlier condition
        // fails, this step shows nothing of its own.
        if (guard && saved && !request.history.empty() && request.history.back().isUser() &&
            requireService(provider, request.chat.providerId,
                           "i18n.the_service_was_deleted_choose")) {
            // Copied before the next co_await, so nothing after the suspension relies on the
            // pointer taken from the screen's state.
            request.provider = *provider;
            // The chat's own model wins; the service's model is used only when the chat has none.
            request.model = !request.chat.model.isEmpty() ? request.chat.model : provider->model;
            auto keying = store.apiKey(provider->id);
            const std::optional<QString> key = co_await std::move(keying);
            // An absent key and an empty one end alike, with a card whose action leads to the
            // configuration.
            if (guard && (!key || key->isEmpty())) {
                state_.update(ChatChange::error, [](ChatHomeFields& f) {
                    f.errorText = HostText::key(QStringLiteral("i18n.this_service_has_no_api"));
                    f.errorAction = ChatErrorAction::configure;
                });
            } else if (guard) {
                request.apiKey = *key;
                auto prompting =
                    store.chatSystemPrompt(request.provider.id, request.model, request.chat.id);
                request.systemPrompt = co_await std::move(prompting);
                // The user may have changed chats while the key and the prompt were read; the
                // reply starts only if this chat is still shown. The request is moved away here,
                // so later code must not read it.
                if (guard && state_.shows(request.chat.id)) {
                    auto replying = requestReply(std::move(request));
                    co_await std::move(replying);
                }
            }
        }
    } catch (...) {
        if (guard) {
            const HostText error =
                chatFailureText(QStringLiteral("i18n.retry_failed"), std::current_exception());
            state_.update(ChatChange::error, [&](ChatHomeFields& f) {
                f.errorText = error;
                f.errorAction = ChatErrorAction::none;
            });
        }
    }
    // The guard is tested first, so the members are not touched once the screen is gone. If this
    // retry was run 5 and a newer send made the counter 6, the flag stays up for run 6.
    if (guard && run == sendRuns_) {
        state_.update(ChatChange::turn, [](ChatHomeFields& f) { f.sending = false; });
    }
}

// The task serves only for the checks here and is not passed on: retryReply works on the chat
// shown and applies its own refusal check as well. A null task, or one without a chat, ends this
// silently.
QCoro::Task<> ChatTurn::resumeAgent(std::shared_ptr<AgentTask> task) {
    const ChatRefusal refusal = state_.refusal(ChatOperation::resumeAgent);
    if (!refusal.allowed()) {
        if (refusal.kind == ChatRefusal::Kind::notice) {
            state_.notify(refusal.noticeKey);
        }
        co_return;
    }
    if (!task || !agentMode() || !task->topicId || !state_.shows(*task->topicId)) {
        co_return;
    }
    auto retrying = retryReply();
    co_await std::move(retrying);
}

// True means that the send is over, which covers both a resumed task and a send given up halfway;
// the caller must not store the text then.
QCoro::Task<bool> ChatTurn::continueTask(Request& request, const QString& text, qint64 generation) {
    // These checks need no store access. An attachment makes even a bare "continue" an ordinary
    // message.
    if (!state_.fields().currentTopic || !state_.fields().attachments.isEmpty() || !agentMode() ||
        !AgentPolicy::isContinue(text)) {
        co_return false;
    }
    const Guard guard = state_.aliveGuard();
    const qint64 topicId = request.chat.id;
    ChatStore& store = state_.deps().store;
    auto reading = store.messages(topicId);
    std::vector<ChatMessage> history = co_await std::move(reading);
    AgentStore agents(store);
    auto finding = agents.forTopic(topicId);
    const std::map<qint64, std::shared_ptr<AgentTask>> tasks = co_await std::move(finding);
    // Whatever the user did meanwhile wins: the send ends without a word.
    if (!guard || state_.fields().chatGeneration != generation || !state_.shows(topicId)) {
        co_return true;
    }
    // Tasks are looked up by message id, so only a task belonging to the chat's last message can
    // go on. The empty check keeps back() from being called on an empty history.
    const auto found = history.empty() ? tasks.end() : tasks.find(history.back().id);
    if (found == tasks.end() || !found->second->canResume() ||
        !taskMatches(*found->second, request.provider, request.model)) {
        co_return false;
    }
    // If the draft cannot be saved, the send ends here with the composer not yet cleared.
    auto saving = state_.drafts().saveDraft();
    if (!co_await std::move(saving) || !guard) {
        co_return true;
    }
    // The word resumes the task and is not kept: neither as a message nor as the draft.
    const QString draftKey = state_.drafts().draftKey();
    // Holds off drafts while the stored one is emptied. Success and failure both reach rebindDraft
    // below; without it the composer would stay unbound.
    state_.update(ChatChange::composer, [](ChatHomeFields& f) { f.draftReady = false; });
    try {
        auto emptying = state_.draftStore().save(draftKey, ChatDraft{});
        co_await std::move(emptying);
        // Cleared only after the store took the empty draft, so a failed write leaves the typed
        // word on screen.
        if (guard) {
            clearComposer();
        }
    } catch (...) {
        rebindDraft();
        throw;
    }
    rebindDraft();
    if (!guard) {
        co_return true;
    }
    // The history read above is reused. No message was added, so it still ends with the one the
    // task belongs to.
    request.history = std::move(history);
    auto replying = requestReply(std::move(request));
    co_await std::move(replying);
    co_return true;
}

// Returns without waiting for the title. The launched work uses its own client and captures the
// shared state instead of this object, so it can outlast the turn; a failure is logged and leaves
// the title as it was.
void ChatTurn::generateTitle(const Request& request, QString userText, QString replyText) {
    std::shared_ptr<ChatHomeState> self = state_.shared_from_this();
    std::shared_ptr<ModelApiClient> client =
        state_.deps().replyClients(request.provider, request.apiKey);
    state_.titleClients().push_back(client);
    auto work = [self, client, topicId = request.chat.id, model = request.model,
                 userText = std::move(userText),
                 replyText = std::move(replyText)]() -> QCoro::Task<> {
        // Declared outside the block below, so the title outlives the timer handle, which is
        // destroyed as soon as the request has ended.
        std::optional<QString> title;
        {
            // At the limit the client is cancelled and its request ends without a title.
            const std::unique_ptr<TimerHandle> limit = self->deps().timers.start(
                ChatHomeState::titleLimitMs, [client] { client->cancel(); });
            try {
                auto asking = client->generateTopicTitle(model, userText, replyText);
                title = co_await std::move(asking);
            } catch (...) {
                logSwallowed(logChat(), "chat title", std::current_exception());
            }
        }
        // Success, failure and time limit all pass here because the catch swallows errors, so the
        // client leaves the list in each case.
        client->cancel();
        std::erase(self->titleClients(), client);
        if (!title) {
            co_return;
        }
        // Passes the title derived from the user's text along with the new one, for the store to
        // compare. The store is asked even after the screen has gone; only the refresh needs it
        // alive.
        auto storing = self->deps().store.updateTopicTitleIfUnchanged(
            topicId, initialTopicTitle(userText), *title);
        if (co_await std::move(storing) && self->alive()) {
            auto refreshing = self->refreshTopics();
            co_await std::move(refreshing);
        }
    };
    // A coroutine lambda's captures live in the lambda object, not in the coroutine frame, so
    // launch must keep the object until the work ends.
    launch(logChat, "chat title", std::move(work));
}
