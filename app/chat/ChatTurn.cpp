/*
 * Carries one chat turn from the composer to the stored answer. A send passes its checks, gathers
 * the service, key and system prompt, stores the user's message and reads the history back. The
 * answer then comes either as a stream from the model client or from an agent task, and one common
 * final step stores it, resets the live state and reloads the chat. The work is a chain of
 * coroutines, so the shown chat can change or the state can go at a wait; liveness and the shown
 * chat are therefore checked again after waits, before the state is written. While a reply runs,
 * two member pointers lead to its request and text, so that a partial reply can be stored from
 * outside the chain.
 */
#include "chat/ChatTurn.h"

#include "agent/AgentRunner.h"
#include "agent/AgentStore.h"
#include "api/ApiException.h"
#include "api/ModelApiClient.h"
#include "chat/ChatDraftBinding.h"
#include "chat/ChatFailureText.h"
#include "chat/ChatHomeState.h"
#include "chat/ChatLoading.h"
#include "chat/ChatScrollTarget.h"
#include "chat/ReplyRecoveryWriter.h"
#include "core/AppPreferences.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/ProjectKnowledge.h"
#include "core/ProviderPreset.h"
#include "core/ReplyRecovery.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "search/SearchException.h"

#include <algorithm>

// The turn's own values, for as long as the reply is obtained.
struct ChatTurn::Reply {
    QString text;
    qint64 startedMs = 0;
    // Milliseconds from startedMs to the first text, not a clock time. It stays empty when no text
    // came, and the first value set is kept.
    std::optional<qint64> firstTextMs;
    ReplyUsage usage;
    QList<SearchSource> sources;
    QList<KnowledgeSource> knowledge;
    // True only for a reply that ended by itself: not stopped, not cut at the limit, not failed.
    // It decides whether a title is made and whether the text is read aloud.
    bool completed = false;
    // The UTF-8 size of text, kept beside it so that each chunk costs only its own length to
    // measure. The two must change together.
    qsizetype utf8Bytes = 0;
    // The text reached maxReplyUtf8Bytes: the reply ended there, as stopped.
    bool tooLong = false;
    // Stored already (at the release), so the final step stores nothing a second time.
    bool stored = false;
    // Shared with the state's activeClient(), which lets the running request be reached from
    // outside the coroutine that owns this reply.
    std::shared_ptr<ModelApiClient> client;
    // Keeps the text so far in the chat's recovery row while it streams.
    std::unique_ptr<ReplyRecoveryWriter> recovery;
    // Agent mode, read once for the turn: an agent task answers, and the agent's store writes
    // the answer message.
    bool agent = false;
    // The task came from the store, so its card stays whatever the turn does.
    bool agentTaskStored = false;
    // Taken from the task once its run has ended. Without it the final step counts no stored reply
    // and has nothing to read aloud.
    std::optional<qint64> agentAnswerId;
};

namespace {

const QString userRole = QStringLiteral("user");

// A measured start of a string: units counts UTF-16 code units, bytes the UTF-8 size of those same
// units.
struct Utf8Fit {
    qsizetype units = 0;
    qsizetype bytes = 0;
};

// The longest start of text within maxBytes of UTF-8, never splitting a surrogate pair.
Utf8Fit fitUtf8(QStringView text, qsizetype maxBytes) {
    // For "a€" followed by an emoji outside the BMP and a limit of 7, the sizes are 1, 3 and 4.
    // The first two make 4 bytes, the third would make 8, so the result is 2 units and 4 bytes.
    Utf8Fit fit;
    while (fit.units < text.size()) {
        const char16_t unit = text[fit.units].unicode();
        // Both halves must be present to count as a pair. A lone half falls through to 3 bytes,
        // which is also the size of U+FFFD, the character that replaces it in UTF-8.
        const bool pair = QChar::isHighSurrogate(unit) && fit.units + 1 < text.size() &&
                          QChar::isLowSurrogate(text[fit.units + 1].unicode());
        const qsizetype size = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (fit.bytes + size > maxBytes) {
            break;
        }
        fit.bytes += size;
        fit.units += pair ? 2 : 1;
    }
    return fit;
}

// Looks at the newest message alone: earlier text does not count when the last message is blank,
// for instance one that carries attachments only.
bool hasText(const std::vector<ChatMessage>& history) {
    return !history.empty() && !text::isBlank(history.back().content);
}

} // namespace

ChatTurn::ChatTurn(ChatHomeState& state)
    : state_(state) {}

// Adds a chunk up to the byte limit. With 3 bytes left, "ab€" keeps "ab": the euro sign needs 3
// bytes and only 1 remains. The text therefore ends on a whole character and never exceeds
// maxReplyUtf8Bytes.
void ChatTurn::appendChunk(Reply& reply, const QString& chunk) {
    const Utf8Fit fit = fitUtf8(chunk, maxReplyUtf8Bytes - reply.utf8Bytes);
    reply.utf8Bytes += fit.bytes;
    // A chunk that fits in full ends here, even when it fills the limit exactly. The reply counts
    // as too long only once something had to be left out.
    if (fit.units == chunk.size()) {
        reply.text += chunk;
        return;
    }
    reply.text += QStringView(chunk).left(fit.units);
    reply.tooLong = true;
    // Nothing more is read: the reply ends as a stopped one does.
    reply.client->cancel();
}

// Needs both a runner factory among the dependencies and the user's preference, so runAgent() can
// call the factory without checking it.
bool ChatTurn::agentMode() const {
    return state_.deps().agentRunners && state_.deps().preferences.agentEnabled();
}

// Decides whether a stored task may be taken up again. All four values must agree, so a changed
// base URL is enough to make agentTaskFor() build a new task under the same service id.
bool ChatTurn::taskMatches(const AgentTask& task, const ProviderConfig& provider,
                           const QString& model) {
    return task.providerId == provider.id && task.protocol == provider.protocol &&
           task.model == model && task.endpoint == provider.baseUrl;
}

// Gives project knowledge a fifth of the context window, by integer division, and then holds it
// between the two bounds. A window of 40000 tokens gives 8000 before the clamp.
int ChatTurn::knowledgeBudget(int contextWindowTokens) {
    return std::clamp(contextWindowTokens / 5, minKnowledgeBudget, maxKnowledgeBudget);
}

// Rethrows the stored exception to learn its type, then picks the button that the error card
// offers. Exceptions of types not named here end at the last return, as a general request failure.
ChatErrorAction ChatTurn::failureAction(std::exception_ptr failure, bool replyTextEmpty) {
    try {
        std::rethrow_exception(failure);
    } catch (const SearchException&) {
        return ChatErrorAction::search;
    } catch (const ApiException& error) {
        switch (error.kind()) {
        case ApiErrorKind::network:
            // With no text yet, nothing is lost by running the request again. Once part of the
            // reply has arrived, the plain retry is not offered.
            return replyTextEmpty ? ChatErrorAction::retry : ChatErrorAction::request;
        case ApiErrorKind::auth:
            return ChatErrorAction::configure;
        case ApiErrorKind::model:
            return ChatErrorAction::model;
        case ApiErrorKind::context:
            return ChatErrorAction::context;
        case ApiErrorKind::other:
            return ChatErrorAction::request;
        }
    } catch (...) {
    }
    return ChatErrorAction::request;
}

// The entry point for the composer. Empty input and refusals end it before any flag is raised;
// after that, an exception from the steps below becomes an error text here and does not leave this
// coroutine through the catch.
QCoro::Task<> ChatTurn::send() {
    // A pasted lone surrogate would be stored and sent as "?": it becomes U+FFFD instead.
    const QString text = text::replaceLoneSurrogates(text::trimmed(state_.fields().composerText));
    if (text.isEmpty() && state_.fields().attachments.isEmpty()) {
        co_return;
    }
    const ChatRefusal refusal = state_.refusal(ChatOperation::send);
    if (!refusal.allowed()) {
        if (refusal.kind == ChatRefusal::Kind::notice) {
            state_.notify(refusal.noticeKey);
        }
        co_return;
    }
    const Guard guard = state_.aliveGuard();
    // finishReply() lowers the sending flag before this coroutine has ended, so a second send may
    // already be under way. If run 1 ends while sendRuns_ is 2, the numbers differ and run 1
    // leaves the flag of run 2 alone.
    const quint64 run = ++sendRuns_;
    state_.update(ChatChange::turn, [](ChatHomeFields& f) { f.sending = true; });
    try {
        auto sending = sendMessage(text);
        co_await std::move(sending);
    } catch (...) {
        // The state may have gone during the wait, so the guard is asked before state_ is touched.
        if (guard) {
            const HostText error =
                chatFailureText(QStringLiteral("i18n.send_failed"), std::current_exception());
            state_.update(ChatChange::error, [&](ChatHomeFields& f) {
                f.errorText = error;
                f.errorAction = ChatErrorAction::none;
            });
        }
    }
    if (guard && run == sendRuns_) {
        state_.update(ChatChange::turn, [](ChatHomeFields& f) { f.sending = false; });
    }
}

// Returns true when there is a service to use. Otherwise it shows why not and offers the choice of
// another model; a service on the blocked list gets its own text in place of the caller's
// missingKey.
bool ChatTurn::requireService(const ProviderConfig* provider, std::optional<qint64> providerId,
                              const char* missingKey) {
    if (provider != nullptr) {
        return true;
    }
    const bool blocked = providerId && state_.fields().blockedProviderIds.contains(*providerId);
    const QString key = blocked ? QStringLiteral("i18n.openai_storefront_unavailable")
                                : QString::fromLatin1(missingKey);
    state_.update(ChatChange::error, [&](ChatHomeFields& f) {
        f.errorText = HostText::key(key);
        f.errorAction = ChatErrorAction::model;
    });
    return false;
}

// Prepares the request and runs the rest of the turn. The order matters: an unsaved reply is
// stored first, the prompt is read next, and the user's message is stored only when the chat is
// still the one the send began with.
QCoro::Task<> ChatTurn::sendMessage(QString text) {
    const Guard guard = state_.aliveGuard();
    ChatStore& store = state_.deps().store;
    if (state_.fields().providers.empty()) {
        auto opening = state_.loading().openProviders();
        co_await std::move(opening);
        // The list can still be empty after the load, and front() below needs at least one entry.
        if (!guard || state_.fields().providers.empty()) {
            co_return;
        }
    }
    const ChatHomeFields& f = state_.fields();
    // These values are copied out because f refers to the live state. They are compared with that
    // state after the waits to notice a change.
    const std::optional<qint64> topicId = f.shownTopicId();
    const std::optional<qint64> projectId = f.shownProjectId();
    const qint64 generation = f.chatGeneration;
    const qint64 providerId = f.shownProviderId().value_or(f.providers.front().id);
    const ProviderConfig* provider = f.allowedProvider(providerId);
    if (!requireService(provider, providerId, "i18n.the_service_for_this_chat")) {
        co_return;
    }
    Request request;
    // Copied before the waits that follow, so the whole turn works with one configuration even if
    // the providers are changed meanwhile.
    request.provider = *provider;
    request.model = !f.shownModel().isEmpty() ? f.shownModel() : provider->model;
    if (f.currentTopic) {
        request.chat = *f.currentTopic;
    }
    // The draft's override applies only while there is no chat yet. For an existing chat none is
    // passed.
    const std::optional<bool> topicOverride = topicId ? std::nullopt : f.draftMemoryOverride;

    auto keying = store.apiKey(providerId);
    const std::optional<QString> key = co_await std::move(keying);
    if (!guard) {
        co_return;
    }
    if (!key || key->isEmpty()) {
        state_.update(ChatChange::error, [](ChatHomeFields& fields) {
            fields.errorText = HostText::key(QStringLiteral("i18n.this_service_has_no_api"));
            fields.errorAction = ChatErrorAction::configure;
        });
        co_return;
    }
    request.apiKey = *key;
    if (topicId) {
        // The reply the store refused comes first, or the chat's order would change.
        auto saving = storeUnsavedReply(*topicId);
        // False means that the older reply could still not be stored. The send ends there and the
        // composer keeps its text.
        if (!co_await std::move(saving) || !guard) {
            co_return;
        }
    }
    auto prompting =
        store.chatSystemPrompt(providerId, request.model, topicId, projectId, topicOverride);
    request.systemPrompt = co_await std::move(prompting);
    // Whatever the user changed meanwhile wins: the send is dropped without a word.
    const ChatHomeFields& now = state_.fields();
    // An empty shown provider or model is not a change: the send filled in the first provider or
    // the provider's own model for it, so only a different explicit choice counts.
    if (!guard || now.chatGeneration != generation || now.shownTopicId() != topicId ||
        now.shownProjectId() != projectId ||
        (now.shownProviderId() && *now.shownProviderId() != providerId) ||
        (!now.shownModel().isEmpty() && now.shownModel() != request.model)) {
        co_return;
    }
    auto continuing = continueTask(request, text, generation);
    // True means that the message was dealt with as part of a task, so it is neither stored as a
    // new message here nor answered by a new reply.
    if (co_await std::move(continuing)) {
        co_return;
    }
    auto storing = storeUserMessage(request, text);
    if (!co_await std::move(storing)) {
        co_return;
    }
    // Read back from the store and not put together here, so the history ends with the message
    // just stored and carries its id, which agentTaskFor() uses as its key.
    auto reading = store.messages(request.chat.id);
    request.history = co_await std::move(reading);
    auto replying = requestReply(std::move(request));
    co_await std::move(replying);
}

// Ends the pause in draft saving that storeUserMessage() began. The key is asked for anew because
// the turn may have gone from a draft to a chat. It runs after success and failure alike, or
// drafts would stay unsaved.
void ChatTurn::rebindDraft() {
    if (state_.alive()) {
        state_.update(ChatChange::composer, [&](ChatHomeFields& f) {
            f.draftReady = true;
            f.boundDraftKey = state_.drafts().draftKey();
        });
    }
}

void ChatTurn::clearComposer() {
    state_.update(ChatChange::composer, [](ChatHomeFields& f) {
        f.composerText.clear();
        f.attachments.clear();
    });
}

// Stores the composer's content as a message, in a new chat or the current one. Returns false when
// the state went away and throws when storing failed; the composer is emptied only after the store
// has accepted the message.
QCoro::Task<bool> ChatTurn::storeUserMessage(Request& request, const QString& text) {
    const Guard guard = state_.aliveGuard();
    // A draft that could not be saved (a full disk) has said so; the send goes on, and when the
    // message cannot be stored either, its failure shows and the composer keeps the text.
    auto saving = state_.drafts().saveDraft();
    (void)co_await std::move(saving);
    if (!guard) {
        co_return false;
    }
    // Read before createChat() makes a chat current, so the store receives the key of the draft
    // that this message came from.
    const QString draftKey = state_.drafts().draftKey();
    // Lowered while the composer is emptied, so that the emptied composer is never saved.
    state_.update(ChatChange::composer, [](ChatHomeFields& f) { f.draftReady = false; });
    bool stored = false;
    try {
        const QList<ChatAttachment> attachments = state_.fields().attachments;
        // Checked before anything is written: a selection that is refused leaves neither a new
        // chat nor a message behind.
        AttachmentStore::validateSelection(attachments);
        if (!state_.fields().currentTopic) {
            auto creating = createChat(request, text, attachments, draftKey);
            stored = co_await std::move(creating);
        } else {
            auto adding = addToChat(request, text, attachments, draftKey);
            co_await std::move(adding);
            stored = true;
        }
        if (stored) {
            const ChatSelection selection{request.provider.id, request.model};
            auto remembering = state_.deps().store.saveLastChatSelection(selection);
            co_await std::move(remembering);
            if (guard) {
                clearComposer();
            }
        }
    } catch (...) {
        // Draft saving resumes first, then the exception goes on to send(), which shows it.
        rebindDraft();
        throw;
    }
    rebindDraft();
    co_return stored;
}

// Creates the chat together with its first message, then makes it the current one. The chat is
// looked up in the freshly read list so that request.chat holds what the store holds.
QCoro::Task<bool> ChatTurn::createChat(Request& request, const QString& text,
                                       const QList<ChatAttachment>& attachments,
                                       const QString& draftKey) {
    const Guard guard = state_.aliveGuard();
    ChatStore& store = state_.deps().store;
    // Read before the waits, since the draft's fields may change during them.
    const std::optional<bool> memoryOverride = state_.fields().draftMemoryOverride;
    NewTopicDetails details{attachments, draftKey, state_.fields().draftProjectId};
    auto creating = store.createTopicWithMessage(request.provider, request.model, text, details);
    const qint64 id = co_await std::move(creating);
    if (guard) {
        // Emptied as soon as the message is stored. A failure in the steps after this must not
        // leave the same text ready to be sent a second time.
        clearComposer();
    }
    auto listing = store.topics();
    std::vector<ChatTopic> topics = co_await std::move(listing);
    // Written before the guard is asked: the chat already exists in the store, so the user's
    // memory choice belongs to it even if the state has gone.
    if (memoryOverride) {
        auto remembering = store.setMemoryTopicOverride(id, *memoryOverride);
        co_await std::move(remembering);
    }
    if (!guard) {
        co_return false;
    }
    const auto created =
        std::find_if(topics.begin(), topics.end(), [id](const ChatTopic& t) { return t.id == id; });
    if (created == topics.end()) {
        // Shown at the next load; this send ends as a failed one.
        throw StateError(T(QStringLiteral("i18n.local_data_error")));
    }
    request.chat = *created;
    // The chat and the list change in one update. With currentTopic set, the next send goes
    // through addToChat(); the draft's own choices are dropped so that they do not carry over to a
    // later draft.
    state_.update(ChatChange::lists | ChatChange::shown, [&](ChatHomeFields& f) {
        f.topics = std::move(topics);
        f.currentTopic = request.chat;
        f.draftProviderId.reset();
        f.draftModel.reset();
        f.draftMemoryOverride.reset();
    });
    co_return true;
}

QCoro::Task<> ChatTurn::addToChat(const Request& request, const QString& text,
                                  const QList<ChatAttachment>& attachments,
                                  const QString& draftKey) {
    const Guard guard = state_.aliveGuard();
    ChatStore& store = state_.deps().store;
    // Read before the message is added and before any wait, while it still tells whether the chat
    // was empty.
    const bool firstMessage = state_.fields().messages.empty();
    NewMessageDetails details;
    details.attachments = attachments;
    details.draftKey = draftKey;
    auto adding =
        store.addMessage(request.chat.id, userRole, text, request.model, request.provider, details);
    (void)co_await std::move(adding);
    if (guard) {
        clearComposer();
    }
    if (firstMessage) {
        QStringList names;
        for (const ChatAttachment& attachment : attachments) {
            names.append(attachment.name);
        }
        TopicChanges changes;
        // The title comes from the text, or from the file names when there is none: attachments
        // a.txt and b.png give "a.txt, b.png" as the source.
        changes.title = initialTopicTitle(text.isEmpty() ? names.join(u", ") : text);
        auto titling = store.updateTopic(request.chat.id, changes);
        co_await std::move(titling);
    }
}

// Shows the time a reply has taken. Each tick works the time out from startedMs and then starts
// the next one, so late ticks do not add up to an error. The weak pointer keeps a waiting tick
// from holding the state alive.
void ChatTurn::startTicker(qint64 topicId, qint64 startedMs) {
    std::weak_ptr<ChatHomeState> weak = state_.weak_from_this();
    state_.elapsedTicker() =
        state_.deps().timers.start(ChatHomeState::tickerMs, [weak, topicId, startedMs] {
            const std::shared_ptr<ChatHomeState> state = weak.lock();
            // A tick left over from an earlier reply ends the chain here. This is why
            // requestReply() sets replyingTopicId before it starts the ticker.
            if (!state || !state->alive() || state->fields().replyingTopicId != topicId) {
                return;
            }
            state->setElapsedMs(state->deps().clock.nowMs() - startedMs);
            // Handed over before startTicker() fills the slot again, since the callback running at
            // this moment belongs to the timer in that slot.
            state->retireTimer(state->elapsedTicker());
            state->turn().startTicker(topicId, startedMs);
        });
}

// Runs one reply from start to finish. It takes the request by value, so both the request and the
// reply live in this coroutine's frame; the callbacks and the running pointers refer to them
// there, and must be done with them before it ends.
QCoro::Task<> ChatTurn::requestReply(Request request) {
    if (!state_.alive()) {
        co_return;
    }
    const qint64 topicId = request.chat.id;
    const bool agent = agentMode();
    // The agent searches with its own tools, if at all.
    const bool searching = !agent && state_.fields().webSearchEnabled && hasText(request.history);
    // Clears what the last turn left behind and shows the new history at once. stopRequested has
    // to be lowered before the work starts, as the steps below read it to tell a stop from a
    // failure.
    state_.update(ChatChange::shown | ChatChange::turn | ChatChange::error, [&](ChatHomeFields& f) {
        f.messages = request.history;
        f.replying = true;
        f.replyingTopicId = topicId;
        f.searchSources.clear();
        f.knowledgeSources.clear();
        f.contextTrimmed = false;
        f.searching = searching;
        f.errorText.reset();
        f.errorAction = ChatErrorAction::none;
        f.stopRequested = false;
        f.regionStopped = false;
    });
    state_.setStreamingText(QString());
    state_.setElapsedMs(0);
    state_.deps().scroll.scrollToLatest(true);

    Reply reply;
    reply.agent = agent;
    reply.client = state_.deps().replyClients(request.provider, request.apiKey);
    state_.activeClient() = reply.client;
    reply.startedMs = state_.deps().clock.nowMs();
    startTicker(topicId, reply.startedMs);
    // An agent's task keeps its own state; its text never reaches the chat's recovery row.
    if (const int intervalMs = state_.deps().replyRecoveryMs; intervalMs > 0 && !agent) {
        ChatStore& store = state_.deps().store;
        // Each write takes the text and the figures as they are at that moment. The references
        // stay valid because finishReply() stops the writer before the frame ends.
        ReplyRecoveryWriter::Write keep = [this, &store, &request, &reply] {
            return replyRecovery::keep(store, request.chat.id, reply.text, request.model,
                                       request.provider, detailsOf(reply));
        };
        reply.recovery = std::make_unique<ReplyRecoveryWriter>(
            state_.deps().clock, state_.deps().timers, std::move(keep), intervalMs);
    }
    // From here until finishReply() clears them, storeRunningReply() can reach this turn.
    runningRequest_ = &request;
    runningReply_ = &reply;
    try {
        auto refreshing = refreshTopics();
        co_await std::move(refreshing);
        if (agent) {
            auto running = runAgent(request, reply);
            co_await std::move(running);
        } else {
            auto streaming = streamReply(request, reply);
            co_await std::move(streaming);
            // A cancelled stream may also end without an exception, so a normal return alone does
            // not mean that the answer is whole.
            reply.completed = !state_.fields().stopRequested && !reply.tooLong;
        }
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        logSwallowed(logChat(), "reply", failure);
        // Reaching the limit cancels the client, and that can surface here as a failure. It is
        // passed over, since the turn gives its own message for it after the reply is stored.
        if (!reply.tooLong && state_.alive() && state_.shows(topicId)) {
            const bool stopped = state_.fields().stopRequested;
            // Asked before the stop, so that a reply ended for this reason shows it and not the
            // plain stopped text.
            if (state_.fields().regionStopped) {
                // The service may no longer be offered here: another one must be chosen.
                state_.update(ChatChange::error, [](ChatHomeFields& f) {
                    f.errorText =
                        HostText::key(QStringLiteral("i18n.openai_storefront_unavailable"));
                    f.errorAction = ChatErrorAction::model;
                });
            } else if (!stopped || reply.text.isEmpty() || agent) {
                // A stop before any text offers the retry; a stop after some shows nothing. A
                // stopped agent run ends without failing: what fails is the runner itself.
                const bool asStopped = stopped && !agent;
                const HostText text = asStopped
                                          ? HostText::key(QStringLiteral("i18n.reply_stopped"))
                                          : chatFailureMessage(failure);
                const ChatErrorAction action = asStopped
                                                   ? ChatErrorAction::retry
                                                   : failureAction(failure, reply.text.isEmpty());
                state_.update(ChatChange::error, [&](ChatHomeFields& f) {
                    f.errorText = text;
                    f.errorAction = action;
                });
            }
        }
    }
    // Placed after the catch because a coroutine cannot wait inside a handler, and because
    // success, stop and failure all need the same ending.
    auto finishing = finishReply(request, reply);
    co_await std::move(finishing);
    // Said once the stored reply shows, so that it takes the live row's place as any other.
    if (reply.tooLong && state_.alive() && state_.shows(topicId)) {
        state_.update(ChatChange::error, [](ChatHomeFields& f) {
            f.errorText = HostText::key(QStringLiteral("i18n.reply_too_long"));
            f.errorAction = ChatErrorAction::none;
        });
    }
}

// Looks up passages from the chat's project. Without a project it returns and leaves
// reply.knowledge empty, and the stream goes on without them.
QCoro::Task<> ChatTurn::retrieveKnowledge(const Request& request, Reply& reply, int window) {
    ChatStore& store = state_.deps().store;
    auto finding = store.project(request.chat.projectId);
    const std::optional<ChatProject> project = co_await std::move(finding);
    if (!project) {
        co_return;
    }
    QStringList query;
    // Takes the two latest user messages, newest first. For the messages A, an answer and B the
    // query is B, a line break and A, so a short follow-up question still brings its subject
    // along.
    for (auto it = request.history.rbegin(); it != request.history.rend() && query.size() < 2;
         ++it) {
        if (it->isUser()) {
            query.append(it->content);
        }
    }
    auto retrieving =
        store.retrieveKnowledge(project->id, query.join(u'\n'), knowledgeBudget(window));
    // Kept in the reply whatever chat is shown, because it is stored with the answer. Only the
    // display below depends on the shown chat.
    reply.knowledge = co_await std::move(retrieving);
    if (state_.alive() && state_.shows(request.chat.id)) {
        state_.update(ChatChange::turn,
                      [&](ChatHomeFields& f) { f.knowledgeSources = reply.knowledge; });
    }
}

// Returns nothing when no search is wanted, but throws when one is wanted and cannot be done.
// streamReply() calls it before the model is asked, so the turn then fails early and
// failureAction() offers the search settings.
QCoro::Task<std::optional<WebSearchRequest>> ChatTurn::webSearchFor(const Request& request) {
    if (!state_.fields().webSearchEnabled || !hasText(request.history)) {
        co_return std::nullopt;
    }
    ChatStore& store = state_.deps().store;
    auto selecting = store.selectedSearchProvider();
    const std::optional<SearchProviderConfig> search = co_await std::move(selecting);
    std::optional<QString> key;
    if (search) {
        auto keying = store.searchApiKey(*search);
        key = co_await std::move(keying);
    }
    if (!search || !key || key->isEmpty()) {
        throw SearchException(T(QStringLiteral("i18n.configure_a_search_service")));
    }
    co_return WebSearchRequest{*search, *key};
}

// Gathers the knowledge and the search settings, then streams the answer. The callbacks fill the
// reply in every case and touch the display only while the state is alive; they hold references to
// the reply, which outlives this wait.
QCoro::Task<> ChatTurn::streamReply(const Request& request, Reply& reply) {
    const qint64 topicId = request.chat.id;
    const int window = state_.deps().preferences.contextWindowTokens();
    auto retrieving = retrieveKnowledge(request, reply, window);
    co_await std::move(retrieving);
    StreamReplyOptions options;
    auto searching = webSearchFor(request);
    options.webSearch = co_await std::move(searching);
    ChatHomeState& state = state_;
    options.contextWindowTokens = window;
    options.referenceContext = knowledgeContext(reply.knowledge);
    options.onContextTrimmed = [&state, topicId](int dropped) {
        // Updates only when the flag would really change, so repeated reports with the same
        // outcome cause no further change signal.
        if (state.alive() && state.shows(topicId) &&
            state.fields().contextTrimmed != (dropped > 0)) {
            state.update(ChatChange::turn,
                         [dropped](ChatHomeFields& f) { f.contextTrimmed = dropped > 0; });
        }
    };
    options.onSearchResults = [&state, &reply](const QList<SearchSource>& sources) {
        reply.sources = sources;
        if (state.alive()) {
            state.update(ChatChange::turn, [&](ChatHomeFields& f) {
                f.searchSources = sources;
                f.searching = false;
            });
        }
    };
    // Token counts can come in several reports during one stream, so each is merged into what is
    // known and does not replace it.
    options.onUsage = [&reply](const ReplyUsage& usage) { reply.usage = reply.usage.merge(usage); };
    options.onChunk = [&state, &reply, topicId](const QString& chunk) {
        // Chunks already on their way can still arrive after the cancel. Without this check they
        // could be added behind the cut if they happened to fit.
        if (reply.tooLong) {
            return;
        }
        appendChunk(reply, chunk);
        if (!reply.firstTextMs) {
            reply.firstTextMs = state.deps().clock.nowMs() - reply.startedMs;
        }
        if (reply.recovery) {
            reply.recovery->grew();
        }
        // The text above grows even while the user looks at another chat; here only the live row
        // is left alone.
        if (state.alive() && state.shows(topicId)) {
            state.setStreamingText(reply.text);
            state.deps().scroll.scrollToLatest(false);
        }
    };
    QList<ApiMessage> history;
    history.reserve(qsizetype(request.history.size()));
    for (const ChatMessage& message : request.history) {
        history.append(ApiMessage::fromChatMessage(message));
    }
    // Its own share of the client, held until the stream has ended.
    const std::shared_ptr<ModelApiClient> client = reply.client;
    auto streaming = client->streamReply(std::move(history), request.model, request.systemPrompt,
                                         std::move(options));
    co_await std::move(streaming);
}

// Finds the task stored for the last user message, or builds a new one for it. A new task is only
// made in memory here, and agentTaskStored stays false, which runAgent() uses when a stop comes
// early. The history must not be empty; runAgent() checks that.
QCoro::Task<std::shared_ptr<AgentTask>> ChatTurn::agentTaskFor(const Request& request,
                                                               Reply& reply) {
    const ChatMessage& last = request.history.back();
    AgentStore agents(state_.deps().store);
    auto finding = agents.forTopic(request.chat.id);
    const std::map<qint64, std::shared_ptr<AgentTask>> tasks = co_await std::move(finding);
    if (const auto found = tasks.find(last.id);
        found != tasks.end() && taskMatches(*found->second, request.provider, request.model)) {
        reply.agentTaskStored = true;
        co_return found->second;
    }
    AgentTask::NewTask fields;
    fields.endpoint = request.provider.baseUrl;
    fields.goal = last.titleContent();
    fields.model = request.model;
    fields.projectId = request.chat.projectId;
    fields.protocol = request.provider.protocol;
    fields.providerId = request.provider.id;
    fields.providerName = request.provider.name;
    if (const std::optional<ProviderPreset> preset = presetForProvider(request.provider)) {
        fields.providerPresetId = preset->id;
    }
    fields.systemPrompt = request.systemPrompt;
    fields.topicId = request.chat.id;
    fields.userMessageId = last.id;
    co_return std::make_shared<AgentTask>(std::move(fields), state_.deps().uuids,
                                          state_.deps().clock);
}

// Has an agent task answer in place of the stream. The task writes its own answer message, so this
// takes over only the outcome: the status, the final text and the id of the stored message.
QCoro::Task<> ChatTurn::runAgent(const Request& request, Reply& reply) {
    if (request.history.empty()) {
        co_return;
    }
    const qint64 topicId = request.chat.id;
    auto finding = agentTaskFor(request, reply);
    const std::shared_ptr<AgentTask> task = co_await std::move(finding);
    ChatHomeState& state = state_;
    if (state.fields().stopRequested) {
        // A stop while the turn still waited found no run to pause, and a run clears its pause
        // as it starts: none starts. A stored task keeps its card; a new one was never stored.
        if (!reply.agentTaskStored && state.alive() && state.shows(topicId)) {
            state.update(ChatChange::error, [](ChatHomeFields& f) {
                f.errorText = HostText::key(QStringLiteral("i18n.reply_stopped"));
                f.errorAction = ChatErrorAction::retry;
            });
        }
        co_return;
    }
    const std::shared_ptr<AgentRunner> runner = state.deps().agentRunners();
    // Made known before the run begins, so that a stop during it has a runner to address.
    state.replyRunner() = runner;
    const qint64 userMessageId = request.history.back().id;
    // Disconnected by dispose() below, before the reply goes.
    QObject::connect(runner.get(), &AgentRunner::changed, &state,
                     [&state, &reply, task, topicId, userMessageId] {
                         if (!state.alive() || !state.shows(topicId)) {
                             return;
                         }
                         state.putAgentTask(userMessageId, task);
                         // The task holds the whole answer so far, so the live text is replaced,
                         // not added to.
                         state.replaceStreamingText(task->answer);
                         if (!reply.firstTextMs && !task->answer.isEmpty()) {
                             reply.firstTextMs = state.deps().clock.nowMs() - reply.startedMs;
                         }
                         state.deps().scroll.scrollToLatest(false);
                     });
    std::exception_ptr failure;
    try {
        auto running = runner->run(task);
        co_await std::move(running);
    } catch (...) {
        // Held back so that the runner is disposed of and taken out of the state in both cases
        // before the exception goes on to requestReply().
        failure = std::current_exception();
    }
    runner->dispose();
    // Clears the slot only while it still holds this runner, so a newer one placed there is not
    // dropped.
    if (state.replyRunner() == runner) {
        state.replyRunner().reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The text stays empty until here, so that a release mid-run stores none of it.
    reply.completed = task->status == AgentTask::completed;
    if (reply.completed) {
        reply.text = task->answer;
    }
    // Taken whatever the status is: a run that did not complete may still have an answer message.
    reply.agentAnswerId = task->answerMessageId;
}

// Gathers the figures stored beside the text. totalMs is measured at the call, so a recovery write
// gets the time so far and the final store the time at the end.
NewMessageDetails ChatTurn::detailsOf(const Reply& reply) const {
    NewMessageDetails details;
    details.searchSources = reply.sources;
    details.knowledgeSources = reply.knowledge;
    details.firstTokenMs = reply.firstTextMs;
    details.totalMs = state_.deps().clock.nowMs() - reply.startedMs;
    details.inputTokens = reply.usage.inputTokens;
    details.outputTokens = reply.usage.outputTokens;
    return details;
}

// Stores the text received so far without making its caller wait. It does nothing without a
// running reply, without text or on a second call; an agent's reply has no text until its run
// ends.
void ChatTurn::storeRunningReply() {
    if (runningReply_ == nullptr || runningReply_->text.isEmpty() || runningReply_->stored) {
        return;
    }
    const Request& request = *runningRequest_;
    Reply& reply = *runningReply_;
    // Set before the hand-over, so finishReply() does not store the same text again when the
    // cancelled turn reaches its end.
    reply.stored = true;
    if (reply.recovery) {
        // A write under way has handed over its job already: the reply's lands after it.
        reply.recovery->stop();
    }
    try {
        // Handed to the database thread at the call, without waiting for the cancelled stream.
        auto adding = std::make_shared<QCoro::Task<qint64>>(
            replyRecovery::storeReply(state_.deps().store, request.chat.id, reply.text,
                                      request.model, request.provider, detailsOf(reply)));
        launch(logChat, "partial reply",
               [adding]() -> QCoro::Task<> { (void)co_await std::move(*adding); });
    } catch (...) {
        logSwallowed(logChat(), "partial reply", std::current_exception());
    }
}

// Ends every reply, whatever became of it. It stops the recovery writes, stores the text, lowers
// the live flags and only then reloads the lists. A text is stored even when the state has gone;
// everything shown comes after the check for that.
QCoro::Task<> ChatTurn::finishReply(const Request& request, Reply& reply) {
    const qint64 topicId = request.chat.id;
    if (reply.recovery) {
        // The reply is stored after the last recovery write, whose row goes with it.
        reply.recovery->stop();
        // The wait is needed only when this step will store the text itself, so that no earlier
        // recovery write can land after it.
        if (!reply.stored && !reply.text.isEmpty()) {
            auto draining = reply.recovery->drained();
            co_await std::move(draining);
        }
    }
    // Cleared before the store below waits. Otherwise storeRunningReply() could find the reply
    // during that wait and store it a second time.
    runningRequest_ = nullptr;
    runningReply_ = nullptr;
    state_.elapsedTicker().reset();
    reply.client->cancel();
    // Another reply may have put its own client there by now, and that one must stay.
    if (state_.activeClient() == reply.client) {
        state_.activeClient().reset();
    }
    ChatStore& store = state_.deps().store;
    std::optional<qint64> answerId;
    std::exception_ptr storeFailure;
    // Taken before the store starts, so its duration is not counted, and a reply that fails to
    // store is kept with the same figures.
    const NewMessageDetails details = detailsOf(reply);
    if (reply.agent) {
        answerId = reply.agentAnswerId;
        if (answerId) {
            ++storedReplies_[topicId];
        }
    } else if (!reply.text.isEmpty() && !reply.stored) {
        try {
            auto adding = replyRecovery::storeReply(store, topicId, reply.text, request.model,
                                                    request.provider, details);
            answerId = co_await std::move(adding);
            ++storedReplies_[topicId];
        } catch (...) {
            // Kept for later and not thrown on: the flags below must be lowered in any case, or
            // the chat would go on showing a running reply.
            storeFailure = std::current_exception();
        }
    }
    // A title is made only for a whole, stored answer to a history of one user message. From the
    // third message on, the size is no longer 1 and the title is left alone.
    const bool firstExchange = reply.completed && !reply.text.isEmpty() && !storeFailure &&
                               request.history.size() == 1 && request.history.front().isUser();
    if (!state_.alive()) {
        co_return;
    }
    // The send that ran the reply ends with it: what follows (the reload, the chat list) must
    // not keep the composer from taking the next message.
    state_.update(ChatChange::turn, [](ChatHomeFields& f) {
        f.replying = false;
        f.sending = false;
        f.replyingTopicId.reset();
        f.searchSources.clear();
        f.searching = false;
    });
    state_.setStreamingText(QString());
    state_.setElapsedMs(0);
    // The messages are not reloaded on this path: the store lacks this reply, so keepUnsaved()
    // puts it into the state instead.
    if (storeFailure) {
        keepUnsaved(request, reply.text, details, storeFailure);
        auto refreshing = refreshTopics();
        co_await std::move(refreshing);
        co_return;
    }
    if (state_.shows(topicId)) {
        auto reading = store.messages(topicId);
        std::vector<ChatMessage> messages = co_await std::move(reading);
        AgentStore agents(store);
        auto tasking = agents.forTopic(topicId);
        std::map<qint64, std::shared_ptr<AgentTask>> tasks = co_await std::move(tasking);
        // Asked a second time because the user may have opened another chat during the two reads,
        // and these messages would then replace the wrong ones.
        if (state_.alive() && state_.shows(topicId)) {
            state_.update(ChatChange::shown, [&](ChatHomeFields& f) {
                f.messages = std::move(messages);
                f.agentTasks = std::move(tasks);
            });
            state_.deps().scroll.scrollToLatest(false);
        }
    }
    auto refreshing = refreshTopics();
    co_await std::move(refreshing);
    if (!state_.alive()) {
        co_return;
    }
    if (firstExchange) {
        generateTitle(request, request.history.front().titleContent(), reply.text);
    }
    // Reads aloud only a whole answer with a stored id, and only while nothing else is playing, so
    // a new reply does not interrupt speech under way.
    if (reply.completed && !reply.text.isEmpty() && answerId &&
        state_.fields().speechState == SpeechPlaybackState::idle &&
        state_.deps().preferences.autoReadReplies()) {
        state_.replyReader().playSpeech(reply.text, *answerId);
    }
}

// Keeps a reply that the store refused. It is built as a full message with its figures and
// sources, so that it can be shown now and storeUnsavedReply() can later store it without the
// turn's own objects.
void ChatTurn::keepUnsaved(const Request& request, const QString& text,
                           const NewMessageDetails& details, std::exception_ptr failure) {
    logSwallowed(logChat(), "reply store", failure);
    UnsavedReply unsaved;
    unsaved.topicId = request.chat.id;
    unsaved.provider = request.provider;
    ChatMessage& message = unsaved.message;
    message.role = QStringLiteral("assistant");
    message.content = text;
    message.modelId = request.model;
    message.providerName = request.provider.name;
    if (const auto preset = presetForProvider(request.provider)) {
        message.providerPresetId = preset->id;
    }
    message.firstTokenMs = details.firstTokenMs;
    message.totalMs = details.totalMs;
    message.inputTokens = details.inputTokens;
    message.outputTokens = details.outputTokens;
    message.searchSources = details.searchSources;
    message.knowledgeSources = details.knowledgeSources;
    const HostText card = chatFailureText(QStringLiteral("i18n.reply_not_saved"), failure);
    state_.update(ChatChange::shown | ChatChange::error, [&](ChatHomeFields& f) {
        f.unsavedReply = std::move(unsaved);
        // The reply is kept in either case, but the error card with its save button appears only
        // when its chat is the one shown.
        if (f.shownTopicId() == request.chat.id) {
            f.errorText = card;
            f.errorAction = ChatErrorAction::saveReply;
        }
    });
}

// Tries again to store a kept reply. True means that the chat has nothing left to wait for: there
// was none, it belongs to another chat, or it is stored now. False means that it failed again, and
// sendMessage() then stops before adding a newer message.
QCoro::Task<bool> ChatTurn::storeUnsavedReply(qint64 topicId) {
    // A copy, because the state's own value may change or be reset during the waits below.
    const std::optional<UnsavedReply> unsaved = state_.fields().unsavedReply;
    if (!unsaved || unsaved->topicId != topicId) {
        co_return true;
    }
    const Guard guard = state_.aliveGuard();
    ChatStore& store = state_.deps().store;
    const ChatMessage& message = unsaved->message;
    NewMessageDetails details;
    details.searchSources = message.searchSources;
    details.knowledgeSources = message.knowledgeSources;
    details.firstTokenMs = message.firstTokenMs;
    details.totalMs = message.totalMs;
    details.inputTokens = message.inputTokens;
    details.outputTokens = message.outputTokens;
    try {
        auto adding = replyRecovery::storeReply(store, topicId, message.content,
                                                message.modelId.value_or(QString()),
                                                unsaved->provider, details);
        (void)co_await std::move(adding);
    } catch (...) {
        logSwallowed(logChat(), "reply store", std::current_exception());
        if (guard && state_.shows(topicId)) {
            const HostText text =
                chatFailureText(QStringLiteral("i18n.reply_not_saved"), std::current_exception());
            state_.update(ChatChange::error, [&](ChatHomeFields& f) {
                f.errorText = text;
                f.errorAction = ChatErrorAction::saveReply;
            });
        }
        co_return false;
    }
    // The reply is stored, so the answer is true even with the state gone. The caller has to ask
    // its own guard before going on.
    if (!guard) {
        co_return true;
    }
    state_.update(ChatChange::shown | ChatChange::error, [](ChatHomeFields& f) {
        f.unsavedReply.reset();
        // Removes only the card that belongs to this reply; an error about something else stays
        // visible.
        if (f.errorAction == ChatErrorAction::saveReply) {
            f.errorText.reset();
            f.errorAction = ChatErrorAction::none;
        }
    });
    // Reloaded so that the reply appears as a stored message, in its place in the chat's order.
    if (state_.shows(topicId)) {
        auto reading = store.messages(topicId);
        std::vector<ChatMessage> messages = co_await std::move(reading);
        if (guard && state_.shows(topicId)) {
            state_.update(ChatChange::shown,
                          [&](ChatHomeFields& f) { f.messages = std::move(messages); });
        }
    }
    co_return true;
}

// The way to save the reply without sending anything. It is refused while a send or a reply runs,
// since a send stores the kept reply itself and both together could store it twice.
QCoro::Task<> ChatTurn::saveUnsavedReply() {
    const std::optional<UnsavedReply>& unsaved = state_.fields().unsavedReply;
    if (!unsaved || state_.fields().sending || state_.fields().replying) {
        co_return;
    }
    auto saving = storeUnsavedReply(unsaved->topicId);
    (void)co_await std::move(saving);
}

// Reads chats and projects again and replaces both in one update, so the lists never show one new
// and one old. The current chat is replaced from the same read, which brings in a changed title.
QCoro::Task<> ChatTurn::refreshTopics() {
    ChatStore& store = state_.deps().store;
    auto listing = store.topics();
    std::vector<ChatTopic> topics = co_await std::move(listing);
    auto projecting = store.projects();
    std::vector<ChatProject> projects = co_await std::move(projecting);
    if (!state_.alive()) {
        co_return;
    }
    std::optional<ChatTopic> shown;
    // With a draft on screen there is no id, shown stays empty and the update below leaves no
    // current chat.
    if (const std::optional<qint64> id = state_.fields().shownTopicId()) {
        const auto found = std::find_if(topics.begin(), topics.end(),
                                        [&](const ChatTopic& topic) { return topic.id == *id; });
        if (found == topics.end()) {
            // The chat shown is gone: the load shows a draft, as a new session.
            auto loading = state_.loading().load();
            co_await std::move(loading);
            co_return;
        }
        // Copied out, because the list itself is moved into the state below.
        shown = *found;
    }
    state_.update(ChatChange::lists | ChatChange::shown, [&](ChatHomeFields& f) {
        f.topics = std::move(topics);
        f.projects = std::move(projects);
        f.currentTopic = shown;
    });
}
