/*
 * Replaces what the chat page shows, either with a stored chat or with a project's new-chat draft.
 * The public coroutines check for a refusal, raise the switching flag, await a private worker and
 * turn its exceptions into an error card before lowering the flag. The workers save the current
 * draft first, gather what they need, and only then change the shown fields and restore the next
 * draft. State can go away during an await, so a guard taken beforehand is tested before the shown
 * state is touched again.
 */
#include "chat/ChatSwitching.h"

#include "agent/AgentRunner.h"
#include "agent/AgentStore.h"
#include "chat/ChatDraftBinding.h"
#include "chat/ChatHomeState.h"
#include "chat/ChatHost.h"
#include "chat/ChatLoading.h"
#include "chat/ChatScrollTarget.h"
#include "chat/ChatTurn.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Logging.h"

#include <QSet>

#include <algorithm>

namespace {

// A chat whose stored messages could not be read; carries the text the card shows for it.
class ChatReadFailure final : public AppException {
public:
    // The base class is built before shown_, so it reads shown.text before the move empties the
    // parameter.
    explicit ChatReadFailure(HostText shown)
        : AppException(shown.text)
        , shown_(std::move(shown)) {}
    const HostText& shown() const { return shown_; }

private:
    HostText shown_;
};

// The chat's own text: which stored message is damaged, or that the chat could not be opened.
HostText chatReadFailureText(std::exception_ptr failure) {
    // Rethrowing is how the stored exception's type is recovered. Only ChatDataException supplies
    // its own message; other failures share one general text.
    try {
        std::rethrow_exception(failure);
    } catch (const ChatDataException& damaged) {
        return HostText::plain(damaged.message());
    } catch (...) {
        return HostText::key(QStringLiteral("i18n.chat_open_failed"));
    }
}

} // namespace

bool chatAwaitsReply(const ChatHomeFields& f, qint64 topicId,
                     const std::vector<ChatMessage>& messages,
                     const std::map<qint64, std::shared_ptr<AgentTask>>& tasks) {
    if (messages.empty() || !messages.back().isUser()) {
        return false;
    }
    const bool replyRuns = f.replying && f.replyingTopicId == topicId;
    // A reply kept on screen has its own card, which stores it.
    const bool replyKept = f.unsavedReply && f.unsavedReply->topicId == topicId;
    // Tasks are keyed by the id of the user's message they belong to: if the last message is 42
    // and a task is stored under 42, the chat is not offered a retry.
    return !replyRuns && !replyKept && !tasks.contains(messages.back().id);
}

ChatSwitching::ChatSwitching(ChatHomeState& state)
    : state_(state) {}

ChatSwitching::~ChatSwitching() = default;

std::optional<qint64> ChatSwitching::runningTopicId() const {
    // An active agent run takes precedence over the topic of a plain reply.
    if (const AgentRunner* running = AgentRunner::active(); running && running->task()) {
        return running->task()->topicId;
    }
    return state_.fields().replyingTopicId;
}

void ChatSwitching::setSwitching(bool on) {
    state_.update(ChatChange::busy, [on](ChatHomeFields& f) { f.switching = on; });
}

void ChatSwitching::showDraftLoadFailed() {
    showFailure(HostText::key(QStringLiteral("i18n.draft_load_failed")));
}

void ChatSwitching::showFailure(HostText text) {
    state_.update(ChatChange::error, [&text](ChatHomeFields& f) {
        // The action is reset together with the text, or a retry or save left from an earlier card
        // would be offered for this failure.
        f.errorText = std::move(text);
        f.errorAction = ChatErrorAction::none;
    });
}

QCoro::Task<> ChatSwitching::selectTopic(qint64 topicId, std::optional<qint64> revealMessageId) {
    // Revealing a message is checked as an operation of its own, so it may be refused under other
    // conditions than a plain switch. A refusal of kind notice tells the user why; other refusals
    // end the call silently.
    const ChatRefusal refusal =
        state_.refusal(revealMessageId ? ChatOperation::revealMessage : ChatOperation::switchChat);
    if (refusal.kind == ChatRefusal::Kind::notice) {
        state_.notify(refusal.noticeKey);
    }
    if (!refusal.allowed()) {
        co_return;
    }
    const Guard guard = state_.aliveGuard();
    // Returns a copy, because the topics vector can be replaced while this coroutine is suspended.
    const auto find = [&]() -> std::optional<ChatTopic> {
        const std::vector<ChatTopic>& topics = state_.fields().topics;
        const auto found = std::find_if(topics.begin(), topics.end(), [&](const ChatTopic& topic) {
            return topic.id == topicId;
        });
        return found != topics.end() ? std::optional(*found) : std::nullopt;
    };
    std::optional<ChatTopic> target = find();
    if (!target && revealMessageId) {
        // A history match may name a chat the list has not seen yet: read the list once more.
        auto reading = state_.deps().store.topics();
        std::vector<ChatTopic> topics = co_await std::move(reading);
        if (!guard) {
            co_return;
        }
        state_.update(ChatChange::lists, [&](ChatHomeFields& f) { f.topics = std::move(topics); });
        target = find();
    }
    // Still unknown after the second read: a reveal tells the user, while a plain selection, which
    // does not read the list again, just ends.
    if (!target) {
        if (revealMessageId) {
            state_.notify(QStringLiteral("i18n.library_missing"));
        }
        co_return;
    }
    // Going to the chat that is itself running must not pause its run; going to another one does.
    if (runningTopicId() != topicId) {
        state_.pauseAgentRun();
    }
    setSwitching(true);
    std::optional<HostText> failure;
    try {
        auto switching = switchTo(*target, revealMessageId);
        co_await std::move(switching);
    } catch (const ChatReadFailure& unread) {
        logSwallowed(logChat(), "chat read", std::current_exception());
        failure = unread.shown();
    } catch (...) {
        logSwallowed(logChat(), "chat switch", std::current_exception());
        failure = HostText::key(QStringLiteral("i18n.draft_load_failed"));
    }
    // The error is set while the flag is still up, and the flag is lowered on success and failure
    // alike, so a failed switch does not leave the page marked as switching.
    if (failure && guard) {
        showFailure(std::move(*failure));
    }
    if (guard) {
        setSwitching(false);
    }
}

QCoro::Task<> ChatSwitching::switchTo(ChatTopic chat, std::optional<qint64> revealMessageId) {
    const qint64 topicId = chat.id;
    const Guard guard = state_.aliveGuard();
    auto saving = state_.drafts().saveDraft();
    // If the draft could not be saved, the switch stops here with the current chat still shown.
    if (!co_await std::move(saving) || !guard) {
        co_return;
    }
    ChatStore& store = state_.deps().store;
    // Taken before the first read so that a reply stored during either read is noticed. With 3
    // before and 4 after, the messages are read a second time.
    const qint64 repliesBefore = state_.turn().storedReplies(topicId);
    std::vector<ChatMessage> messages;
    std::map<qint64, std::shared_ptr<AgentTask>> tasks;
    std::exception_ptr unread;
    try {
        auto reading = store.messages(topicId);
        messages = co_await std::move(reading);
        AgentStore agents(store);
        auto tasking = agents.forTopic(topicId);
        tasks = co_await std::move(tasking);
        if (guard && state_.turn().storedReplies(topicId) != repliesBefore) {
            // The chat's reply was stored while its messages were read, and its own reload skipped
            // the chat that was not shown yet: without a second read the answer would stay hidden.
            auto rereading = store.messages(topicId);
            messages = co_await std::move(rereading);
        }
    } catch (...) {
        // The failure is kept rather than thrown at once, so the guard is tested first and nothing
        // is reported for a screen that has gone away.
        unread = std::current_exception();
    }
    if (!guard) {
        co_return;
    }
    if (unread) {
        throw ChatReadFailure(chatReadFailureText(unread));
    }
    // A message that no longer exists is caught before any shown field changes, so the user stays
    // in the current chat and only gets a notice.
    if (revealMessageId &&
        std::none_of(messages.begin(), messages.end(),
                     [&](const ChatMessage& m) { return m.id == *revealMessageId; })) {
        state_.notify(QStringLiteral("i18n.library_missing"));
        co_return;
    }
    const std::optional<ChatTopic>& shown = state_.fields().currentTopic;
    // Must come before the update below, which overwrites both the topic and the messages handed
    // over here. Selecting the chat already shown schedules nothing.
    if (shown && shown->id != topicId) {
        state_.loading().scheduleMemoryUpdate(shown, state_.fields().messages);
    }
    revealTimer_.reset();
    // Computed before the update, which moves messages and tasks away.
    const bool offerRetry = chatAwaitsReply(state_.fields(), topicId, messages, tasks);
    // The topic, its messages, tasks and error card change in one update, so they belong to the
    // same chat. The draft's project, service, model and memory choice are cleared because a
    // stored chat is shown now.
    state_.update(ChatChange::shown | ChatChange::turn | ChatChange::error, [&](ChatHomeFields& f) {
        ++f.chatGeneration;
        f.currentTopic = chat;
        f.draftProjectId.reset();
        f.draftProviderId.reset();
        f.draftModel.reset();
        f.draftMemoryOverride.reset();
        f.messages = std::move(messages);
        f.agentTasks = std::move(tasks);
        f.errorText = offerRetry
                          ? std::optional(HostText::key(QStringLiteral("i18n.reply_stopped")))
                          : std::nullopt;
        f.errorAction = offerRetry ? ChatErrorAction::retry : ChatErrorAction::none;
        f.revealedMessageId = revealMessageId;
    });
    state_.setStreamingText(QString());
    auto restoring = state_.drafts().restoreDraft();
    co_await std::move(restoring);
    if (!guard) {
        co_return;
    }
    auto hints = state_.loading().refreshFeatureHints();
    co_await std::move(hints);
    if (!guard) {
        co_return;
    }
    // The opened chat's service and model become the last selection; a chat without a service
    // leaves the remembered one as it was.
    if (chat.providerId) {
        const ChatSelection selection{*chat.providerId, chat.model};
        auto remembering = store.saveLastChatSelection(selection);
        co_await std::move(remembering);
        if (!guard) {
            co_return;
        }
    }
    if (revealMessageId) {
        // Following has to end first, or the list could be pulled back to its end and away from
        // the revealed message.
        state_.deps().scroll.stopFollowing();
        revealMessage(*revealMessageId);
    } else {
        state_.deps().scroll.scrollToLatest(true);
    }
}

void ChatSwitching::revealMessage(qint64 messageId) {
    // Revealing the same message twice starts the 2000 ms anew. An old timer left running would
    // find its id still matching and end the new highlight early.
    revealTimer_.reset();
    state_.update(ChatChange::shown,
                  [messageId](ChatHomeFields& f) { f.revealedMessageId = messageId; });
    state_.deps().scroll.revealMessage(messageId);
    // The timer holds only a weak pointer, so a pending highlight does not keep the state alive.
    std::weak_ptr<ChatHomeState> weak = state_.weak_from_this();
    revealTimer_ = state_.deps().timers.start(highlightMs, [weak, messageId] {
        const std::shared_ptr<ChatHomeState> state = weak.lock();
        if (!state || !state->alive()) {
            return;
        }
        state->chatSwitching().retireRevealTimer();
        // The highlight may have passed to another message meanwhile; only the one this timer was
        // started for is cleared.
        if (state->fields().revealedMessageId == messageId) {
            state->update(ChatChange::shown,
                          [](ChatHomeFields& f) { f.revealedMessageId.reset(); });
        }
    });
}

void ChatSwitching::retireRevealTimer() {
    state_.retireTimer(revealTimer_);
}

void ChatSwitching::release() {
    // Only the timer goes; revealedMessageId keeps its value.
    revealTimer_.reset();
}

QCoro::Task<bool> ChatSwitching::draftToProject(std::optional<ProviderConfig> provider,
                                                std::optional<QString> model,
                                                std::optional<qint64> projectId) {
    if (!state_.refusal(ChatOperation::draftToProject).allowed()) {
        co_return false;
    }
    const Guard guard = state_.aliveGuard();
    setSwitching(true);
    bool moved = false;
    bool failed = false;
    // Exceptions from the move end here: the caller gets false, and the card shows the failure if
    // the screen is still there.
    try {
        auto moving = moveDraft(provider, model, projectId);
        moved = co_await std::move(moving);
    } catch (...) {
        logSwallowed(logChat(), "draft move", std::current_exception());
        failed = true;
    }
    if (failed && guard) {
        showDraftLoadFailed();
    }
    if (guard) {
        setSwitching(false);
    }
    co_return moved && !failed;
}

QCoro::Task<bool> ChatSwitching::moveDraft(const std::optional<ProviderConfig>& provider,
                                           const std::optional<QString>& model,
                                           std::optional<qint64> projectId) {
    // provider and model are references into the frame of draftToProject(), which stays suspended
    // until this coroutine ends. A caller that did not await it would leave them dangling.
    const Guard guard = state_.aliveGuard();
    ChatDraftBinding& drafts = state_.drafts();
    auto saving = drafts.saveDraft();
    if (!co_await std::move(saving) || !guard) {
        co_return false;
    }
    const QString source = drafts.draftKey();
    const QString target = chatDraftKey(std::nullopt, projectId);
    const ChatDraft composition = drafts.composition();
    // The target's present draft is read before anything is written, both to ask before replacing
    // it and to know which files it leaves behind.
    auto reading = state_.draftStore().read(target);
    const ChatDraft replaced = co_await std::move(reading);
    if (!guard) {
        co_return false;
    }
    // With an empty composer, or when the draft is already the target's, nothing is written and no
    // question is asked. The target's draft is still opened below, and the result is true.
    const bool moves = !composition.isEmpty() && source != target;
    if (moves && !replaced.isEmpty()) {
        HostAlert alert{
            HostText::key(QStringLiteral("i18n.draft_replace_title")),
            HostText::key(QStringLiteral("i18n.draft_replace_detail")),
            false,
            {HostAction{HostText::key(QStringLiteral("i18n.cancel")), false},
             HostAction{HostText::key(QStringLiteral("i18n.draft_replace_action")), true}}};
        auto asking = state_.deps().host.showAlert(std::move(alert));
        const std::optional<int> chosen = co_await std::move(asking);
        // Index 1 is the replace action. Cancel gives 0 and an alert without a choice gives an
        // empty optional; both differ from 1 and leave the two stored drafts as they are.
        if (!guard || chosen != 1) {
            co_return false;
        }
    }
    if (moves) {
        // The content belongs to the target from here: a save while the move is under way (the
        // window going to the background) writes it there, never back under the key it leaves,
        // which would then share its attachment files with the moved draft.
        state_.update({}, [&](ChatHomeFields& f) { f.boundDraftKey = target; });
        try {
            auto writing = state_.draftStore().save(target, composition, source);
            co_await std::move(writing);
        } catch (...) {
            // The write failed, so later saves must go to the old key again. The exception travels
            // on to draftToProject(), which shows it.
            if (guard) {
                state_.update({}, [&](ChatHomeFields& f) { f.boundDraftKey = source; });
            }
            throw;
        }
        // Files the moved draft also uses must survive. If the replaced draft held a and b and the
        // moved one holds b and c, only a is deleted.
        QSet<QString> kept;
        for (const ChatAttachment& attachment : composition.attachments) {
            kept.insert(attachment.fileName);
        }
        QList<ChatAttachment> dropped;
        for (const ChatAttachment& attachment : replaced.attachments) {
            if (!kept.contains(attachment.fileName)) {
                dropped.append(attachment);
            }
        }
        // The draft has already been written under its new key, so a failed deletion is logged and
        // does not turn the move into a failure.
        try {
            auto deleting = state_.deps().store.attachmentStore().deleteAttachments(dropped);
            co_await std::move(deleting);
        } catch (...) {
            // The orphan sweep of a later start removes what is left.
            logSwallowed(logChat(), "replaced draft files", std::current_exception());
        }
    }
    if (!guard) {
        co_return false;
    }
    // beginDraft() comes first so that restoreDraft() loads the draft of the target project: the
    // content just moved there, or the project's own if nothing moved.
    state_.loading().beginDraft(provider ? &*provider : nullptr, model, projectId);
    auto restoring = drafts.restoreDraft();
    co_await std::move(restoring);
    co_return true;
}
