/*
 * Reads everything the chat screen shows from the store and resets the screen to a new-chat draft
 * when asked. A load gathers its results in a Reads value over many suspension points, and apply
 * then moves them into the fields in one step that does not suspend. After that the composer is
 * bound to the draft of what is shown and the memory hint is asked again. Two checks protect code
 * that runs after a co_await: the alive guard tells whether the screen still exists, and
 * chatGeneration, raised when the chat shown is replaced, tells whether a result still belongs to
 * it.
 */
#include "chat/ChatLoading.h"

#include "agent/AgentStore.h"
#include "chat/ChatDraftBinding.h"
#include "chat/ChatFailureText.h"
#include "chat/ChatHomeState.h"
#include "chat/ChatHost.h"
#include "chat/ChatScrollTarget.h"
#include "chat/ChatSwitching.h"
#include "core/ChatStore.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/PageRequests.h"
#include "core/Platform.h"
#include "core/ReplyRecovery.h"
#include "core/ServicePolicy.h"
#include "core/SettingsKeys.h"
#include "core/Text.h"
#include "voice/SelectedVoice.h"

#include <algorithm>

// The results of one load, kept apart from the fields until apply takes them over, so a read that
// throws midway leaves the lists on the screen as they were.
struct ChatLoading::Reads {
    bool watchProcessing = false;
    std::vector<ProviderConfig> allowed;
    // Ids of the stored services the policy refuses; together with allowed they cover the whole
    // stored list.
    QSet<qint64> blocked;
    bool webSearch = false;
    bool speech = false;
    std::vector<ChatTopic> topics;
    std::vector<ChatProject> projects;
    // Filled by the first load alone; a later one leaves it empty.
    std::optional<ChatSelection> last;
    std::optional<ChatTopic> found; // the chat shown, as the new list has it
    qint64 chatGeneration = 0;      // of the chat shown when the reads looked at it
    std::vector<ChatMessage> messages;
    // Keyed by the id of the user message, the same key scheduleMemoryUpdate unpacks.
    std::map<qint64, std::shared_ptr<AgentTask>> tasks;
};

ChatLoading::ChatLoading(ChatHomeState& state)
    : state_(state) {}

QCoro::Task<> ChatLoading::load() {
    const Guard guard = state_.aliveGuard();
    // Taken before the reads, because apply clears initialLoading and the end of the load still
    // has to know which run it was.
    const bool first = state_.fields().initialLoading;
    std::exception_ptr failure;
    try {
        Reads reads;
        auto reading = read(reads, first);
        // False means the screen went away during the reads, so nothing may be applied and no
        // ready signal follows.
        if (!co_await std::move(reading)) {
            co_return;
        }
        // A switch or a new chat that came meanwhile binds its own draft.
        if (apply(reads, first)) {
            auto rebinding = rebindDraft();
            co_await std::move(rebinding);
            if (!guard) {
                co_return;
            }
        }
        auto hints = refreshFeatureHints();
        co_await std::move(hints);
        if (!guard) {
            co_return;
        }
        state_.deps().scroll.scrollToLatest(first);
    } catch (...) {
        // Only kept here: a catch block may not contain a co_await, and the clean-up below needs
        // one.
        failure = std::current_exception();
    }
    if (failure && guard) {
        // The failure may have come after apply, with another chat already shown and the composer
        // still holding the earlier one's draft.
        auto unbinding = unbindForeignDraft();
        co_await std::move(unbinding);
    }
    // The guard is asked a second time since the screen may have gone while the draft was being
    // saved.
    if (failure && guard) {
        const HostText text =
            chatFailureText(QStringLiteral("i18n.local_data_open_failed"), failure);
        state_.update(ChatChange::busy | ChatChange::error, [&](ChatHomeFields& f) {
            f.initialLoading = false;
            f.errorText = text;
            f.errorAction = ChatErrorAction::none;
        });
    }
    if (first && guard) {
        emit state_.ready();
    }
}

QCoro::Task<bool> ChatLoading::read(Reads& reads, bool first) {
    const Guard guard = state_.aliveGuard();
    ChatStore& store = state_.deps().store;
    auto epoch = state_.draftStore().refreshEpoch();
    const bool epochChanged = co_await std::move(epoch);
    if (!guard) {
        co_return false;
    }
    if (epochChanged) {
        // All data was cleared meanwhile: the old composer content must not be written back.
        state_.draftSaveTimer().reset();
        // With draftReady false, rebindDraft neither takes the composer as bound nor saves it
        // first, but goes straight to reading the stored draft.
        state_.update(ChatChange::composer, [](ChatHomeFields& f) { f.draftReady = false; });
    }
    if (first) {
        // A reply that a crash interrupted is the chat's stopped reply before any chat is read.
        try {
            auto recovering = replyRecovery::recover(store);
            (void)co_await std::move(recovering);
        } catch (...) {
            logSwallowed(logChat(), "reply recovery", std::current_exception());
        }
        // In a try of its own, so that a failed recovery does not skip the sweep; either failure
        // is logged and the load goes on. From the reads below an exception leaves this method and
        // becomes the error text of load.
        try {
            auto sweep = store.removeOrphanAttachments(state_.deps().clock.nowMs());
            co_await std::move(sweep);
        } catch (...) {
            logSwallowed(logChat(), "orphan sweep", std::current_exception());
        }
    }
    auto watch = readWatchProcessing();
    reads.watchProcessing = co_await std::move(watch);
    auto listing = store.providers();
    std::vector<ProviderConfig> providers = co_await std::move(listing);
    // Splits the stored services: a refused one leaves its id behind, a permitted one is moved
    // over whole. The list is used up after this loop.
    for (ProviderConfig& provider : providers) {
        if (servicePolicy::current().blocks(provider.baseUrl, provider.model,
                                            provider.presetId.value_or(QString()))) {
            reads.blocked.insert(provider.id);
        } else {
            reads.allowed.push_back(std::move(provider));
        }
    }
    auto search = store.setting(QString(settingsKeys::searchEnabled));
    const std::optional<QString> searchSetting = co_await std::move(search);
    // A setting that was not stored compares unequal to "1", so web search is off until it is
    // switched on.
    reads.webSearch = searchSetting == QStringLiteral("1");
    auto speech = readSpeechAvailable();
    reads.speech = co_await std::move(speech);
    auto topics = store.topics();
    reads.topics = co_await std::move(topics);
    auto projects = store.projects();
    reads.projects = co_await std::move(projects);
    if (first) {
        auto last = store.lastChatSelection();
        reads.last = co_await std::move(last);
    }
    if (!guard) {
        co_return false;
    }
    // Noted with no suspension between this and the look at the chat shown. A chat replaced during
    // the reads above is already the one seen here; one replaced during the two reads below is
    // noticed by apply. With 4 noted and a new chat raising the field to 5, apply updates the
    // lists and leaves the chat alone.
    reads.chatGeneration = state_.fields().chatGeneration;
    if (const std::optional<qint64> shown = state_.fields().shownTopicId()) {
        const auto found = std::find_if(reads.topics.begin(), reads.topics.end(),
                                        [&](const ChatTopic& topic) { return topic.id == *shown; });
        // A chat missing from the new list leaves found, messages and tasks empty, which apply
        // turns into a draft without a chat.
        if (found != reads.topics.end()) {
            reads.found = *found;
            auto messages = store.messages(*shown);
            reads.messages = co_await std::move(messages);
            AgentStore agents(store);
            auto tasks = agents.forTopic(*shown);
            reads.tasks = co_await std::move(tasks);
        }
    }
    co_return bool(guard);
}

// Desktops and screens without a probe answer false without asking, and a probe that gives no
// answer counts as not processing. A probe that throws fails the load.
QCoro::Task<bool> ChatLoading::readWatchProcessing() {
    if (platform::isDesktopApp() || !state_.deps().watchProbe) {
        co_return false;
    }
    auto probe = state_.deps().watchProbe();
    const std::optional<bool> processing = co_await std::move(probe);
    co_return processing.value_or(false);
}

// Speech needs a selected voice that is still stored, is not blocked, names a model and a voice,
// and has a key that is not blank. The first of these that is missing answers false. The key comes
// last, so it is read only for a voice that passed the rest.
QCoro::Task<bool> ChatLoading::readSpeechAvailable() {
    ChatStore& store = state_.deps().store;
    auto selecting = selectedVoiceId(store, QString(settingsKeys::voiceTtsId));
    const std::optional<QString> id = co_await std::move(selecting);
    if (!id) {
        co_return false;
    }
    auto listing = store.voiceProviders();
    const QList<VoiceProviderConfig> voices = co_await std::move(listing);
    const auto voice = std::find_if(voices.begin(), voices.end(),
                                    [&](const VoiceProviderConfig& v) { return v.id == *id; });
    if (voice == voices.end() ||
        servicePolicy::current().blocks(voice->baseUrl, voice->ttsModel, QString()) ||
        text::isBlank(voice->ttsModel) || text::isBlank(voice->voice)) {
        co_return false;
    }
    auto keying = store.voiceApiKey(*voice);
    const std::optional<QString> key = co_await std::move(keying);
    co_return key && !text::isBlank(*key);
}

// The lists always; the chat shown only when no switch or new chat replaced it while its
// messages were read, which would otherwise bring the chat left back. Tells which it did.
bool ChatLoading::apply(Reads& reads, bool first) {
    const bool shownKept = state_.fields().chatGeneration == reads.chatGeneration;
    state_.update(
        ChatChange::lists | ChatChange::shown | ChatChange::busy | ChatChange::speech,
        [&](ChatHomeFields& f) {
            // Asked after the list moved into the fields.
            const auto hasProject = [&](std::optional<qint64> id) {
                // Dereferences id without a test, so a caller has to check first that it is set.
                return std::any_of(f.projects.begin(), f.projects.end(),
                                   [&](const ChatProject& project) { return project.id == *id; });
            };
            f.providers = std::move(reads.allowed);
            f.blockedProviderIds = std::move(reads.blocked);
            f.webSearchEnabled = reads.webSearch;
            f.speechAvailable = reads.speech;
            f.watchProcessing = reads.watchProcessing;
            f.topics = std::move(reads.topics);
            f.projects = std::move(reads.projects);
            // A project that no longer exists may leave neither a filter that matches no chat nor
            // a draft bound to its id. This depends on the new project list alone, so it stands
            // before the return that spares the chat shown.
            if (f.projectFilter.projectId && !hasProject(f.projectFilter.projectId)) {
                f.projectFilter = ProjectSelection::allChats();
            }
            if (f.draftProjectId && !hasProject(f.draftProjectId)) {
                f.draftProjectId.reset();
            }
            f.initialLoading = false;
            if (!shownKept) {
                return;
            }
            // Moved in before the question about an awaited reply, which reads the tasks from the
            // fields; the messages are moved last because the same question still needs them in
            // reads.
            f.agentTasks = std::move(reads.tasks);
            const std::optional<qint64> foundId =
                reads.found ? std::optional(reads.found->id) : std::nullopt;
            // Compared while the fields still hold the earlier chat, so it has to stay above the
            // assignment of currentTopic. If chat 7 was shown and is gone from the list, the ids
            // differ and answers still on their way for 7 are dropped; a plain reload of 7 keeps
            // the generation.
            if (foundId != f.shownTopicId()) {
                ++f.chatGeneration;
            }
            // A chat shown by the first load whose turn never got its reply (a failure before
            // the restart) offers the retry, as a switch to it does.
            if (first && foundId && chatAwaitsReply(f, *foundId, reads.messages, f.agentTasks)) {
                f.errorText = HostText::key(QStringLiteral("i18n.reply_stopped"));
                f.errorAction = ChatErrorAction::retry;
            }
            f.currentTopic = reads.found;
            // A draft gets its service chosen here on the first load, or later when its own
            // service is no longer allowed. A draft on service 3 that is now blocked, for example,
            // moves to what initialChatSelection picks from the rest; if it picks nothing, service
            // and model are both cleared. A later load leaves a draft whose service is still
            // allowed untouched.
            if (!f.currentTopic &&
                (first || (f.draftProviderId && !f.allowedProvider(f.draftProviderId)))) {
                std::vector<ChatSelectionSource> chats;
                chats.reserve(f.topics.size());
                for (const ChatTopic& topic : f.topics) {
                    chats.push_back({topic.providerId, topic.model});
                }
                const std::optional<ChatSelection> chosen =
                    initialChatSelection(f.providers, chats, first ? reads.last : std::nullopt);
                f.draftProviderId = chosen ? std::optional(chosen->providerId) : std::nullopt;
                f.draftModel = chosen ? std::optional(chosen->model) : std::nullopt;
            }
            f.messages = std::move(reads.messages);
        });
    return shownKept;
}

QCoro::Task<> ChatLoading::rebindDraft() {
    ChatDraftBinding& drafts = state_.drafts();
    const Guard guard = state_.aliveGuard();
    const ChatHomeFields& f = state_.fields();
    const QString key = drafts.draftKey();
    // A composer that holds the shown draft keeps it, also when a switch or a new chat bound it
    // while the reads ran: reading it again would drop what was typed since.
    const bool bound = f.draftReady && f.boundDraftKey == key;
    if (bound) {
        co_return;
    }
    if (f.draftReady) {
        // The composer still holds the draft of its own key: keep the last edits there first.
        auto saving = drafts.saveDraft();
        // When the save fails the composer keeps its text and its old key; restoring now would
        // replace edits that are stored nowhere.
        if (!co_await std::move(saving) || !guard) {
            co_return;
        }
    }
    auto restoring = drafts.restoreDraft();
    co_await std::move(restoring);
}

QCoro::Task<> ChatLoading::unbindForeignDraft() {
    ChatDraftBinding& drafts = state_.drafts();
    const ChatHomeFields& f = state_.fields();
    // The keys differ when, for instance, apply replaced the chat and the load failed before the
    // new draft was read. With equal keys the composer already holds the right draft and stays in
    // use.
    if (!f.draftReady || f.boundDraftKey == drafts.draftKey()) {
        co_return;
    }
    // The save takes the composer's content at once; the composer then holds no draft of what
    // is shown and stays unbound until a load or a switch reads that draft.
    auto saving = drafts.saveDraft();
    state_.update(ChatChange::composer, [](ChatHomeFields& fields) { fields.draftReady = false; });
    (void)co_await std::move(saving);
}

// The switching flag goes up before the first suspension and comes down after the try block, so a
// failure does not leave the screen switching. The old chat stays shown until a service is settled
// and the composer is saved.
QCoro::Task<> ChatLoading::newTopic(std::optional<qint64> projectId, bool explicitProject) {
    if (!state_.refusal(ChatOperation::newChat).allowed()) {
        co_return;
    }
    const Guard guard = state_.aliveGuard();
    state_.update(ChatChange::busy, [](ChatHomeFields& f) { f.switching = true; });
    // An explicit project counts even when it is none; otherwise the filter of the chat list
    // decides. With the filter on project 5, an empty id gives 5 when it is not explicit and no
    // project when it is.
    const std::optional<qint64> project =
        explicitProject ? projectId : state_.fields().projectFilter.projectId;
    try {
        state_.pauseAgentRun();
        state_.deps().host.showDesktopChat();
        bool go = true;
        // Without a service the list is opened and everything reloaded. If there is still none
        // afterwards, the new chat is given up without an error.
        if (state_.fields().providers.empty()) {
            auto opening = openProviders();
            co_await std::move(opening);
            // The guard comes first so that the fields are not read once the screen is gone.
            go = guard && !state_.fields().providers.empty();
        }
        if (go) {
            const ChatHomeFields& f = state_.fields();
            const ProviderConfig* provider = f.allowedProvider(f.shownProviderId());
            QString model;
            if (provider != nullptr) {
                model = !f.shownModel().isEmpty() ? f.shownModel() : provider->model;
            } else {
                // The list is not empty at this point, so front() exists. The model of the chat
                // shown belongs to a service that is not allowed, so this service's own model is
                // used instead.
                provider = &f.providers.front();
                model = provider->model;
            }
            // A copy, since provider points into the fields and a load that runs during the waits
            // below may replace that list.
            const ProviderConfig chosen = *provider;
            // Saved before beginDraft, which changes what is shown and with it the draft key; the
            // text would otherwise land under the new chat's key. The guard is the right operand
            // and so is asked after the save has ended.
            auto saving = state_.drafts().saveDraft();
            go = co_await std::move(saving) && guard;
            if (go) {
                beginDraft(&chosen, model, project);
                auto restoring = state_.drafts().restoreDraft();
                co_await std::move(restoring);
                // The next first load reads this back and hands it to initialChatSelection.
                const ChatSelection selection{chosen.id, model};
                auto remembering = state_.deps().store.saveLastChatSelection(selection);
                co_await std::move(remembering);
            }
        }
    } catch (...) {
        logSwallowed(logChat(), "new chat", std::current_exception());
        if (guard) {
            state_.update(ChatChange::error, [](ChatHomeFields& f) {
                f.errorText = HostText::key(QStringLiteral("i18n.draft_load_failed"));
                f.errorAction = ChatErrorAction::none;
            });
        }
    }
    if (guard) {
        state_.update(ChatChange::busy, [](ChatHomeFields& f) { f.switching = false; });
    }
}

void ChatLoading::beginDraft(const ProviderConfig* provider, std::optional<QString> model,
                             std::optional<qint64> projectId) {
    state_.deps().scroll.scrollToLatest(true);
    // Has to run before the update, which clears the chat, its messages and the agent tasks that
    // the hand-over reads.
    scheduleMemoryUpdate(state_.fields().currentTopic, state_.fields().messages);
    state_.update(ChatChange::shown | ChatChange::turn | ChatChange::error | ChatChange::hints,
                  [&](ChatHomeFields& f) {
                      // Makes a hint answer or a chat read still under way for the chat being left
                      // recognisable as outdated.
                      ++f.chatGeneration;
                      f.currentTopic.reset();
                      f.draftProjectId = projectId;
                      // Without a service the draft has no provider id, and a later load does not
                      // choose one for it either.
                      f.draftProviderId =
                          provider != nullptr ? std::optional(provider->id) : std::nullopt;
                      f.draftModel = std::move(model);
                      f.messages.clear();
                      f.agentTasks.clear();
                      f.searchSources.clear();
                      f.searching = false;
                      f.errorText.reset();
                      f.errorAction = ChatErrorAction::none;
                      f.draftMemoryOverride.reset();
                      f.chatMemoryOn = false;
                  });
    state_.setStreamingText(QString());
    // This method cannot wait for the refresh, so it is launched; the captured pointer shares
    // ownership of the state with the task.
    std::shared_ptr<ChatHomeState> self = state_.shared_from_this();
    launch(logChat, "feature hints", [self]() -> QCoro::Task<> {
        auto refreshing = self->loading().refreshFeatureHints();
        co_await std::move(refreshing);
    });
}

QCoro::Task<> ChatLoading::openProviders() {
    const Guard guard = state_.aliveGuard();
    // The result is ignored and the reload follows in either case, as services may have changed
    // while the list was open.
    auto opening = state_.deps().host.openResettingToChat(ProviderScreenRequest{});
    (void)co_await std::move(opening);
    if (!guard) {
        co_return;
    }
    auto loading = load();
    co_await std::move(loading);
}

// A chat in a project does not use memory. Elsewhere memory must be on, and then the chat's own
// choice beats the default: with memory on, a choice of false gives false even if the default is
// true, and no choice gives the default.
QCoro::Task<bool> ChatLoading::chatUsesMemory() {
    const ChatHomeFields& f = state_.fields();
    if (f.shownProjectId()) {
        co_return false;
    }
    ChatStore& store = state_.deps().store;
    // Topic and override are copied before the first wait, so the answer concerns the chat shown
    // at the call even if another one replaces it.
    const std::optional<qint64> topicId = f.shownTopicId();
    std::optional<bool> own = f.draftMemoryOverride;
    auto enabled = store.memoryEnabled();
    const bool memoryOn = co_await std::move(enabled);
    if (topicId) {
        auto override = store.memoryTopicOverride(*topicId);
        // For a stored chat this replaces the draft's override, also when the chat has none of its
        // own.
        own = co_await std::move(override);
    }
    auto defaults = store.memoryInGlobalPrompt();
    const bool byDefault = co_await std::move(defaults);
    co_return memoryOn&& own.value_or(byDefault);
}

QCoro::Task<> ChatLoading::refreshFeatureHints() {
    const Guard guard = state_.aliveGuard();
    // If the generation has moved on when the answer arrives, the answer is dropped; beginDraft
    // launches a refresh of its own for the new draft.
    const qint64 generation = state_.fields().chatGeneration;
    auto asking = chatUsesMemory();
    const bool on = co_await std::move(asking);
    if (guard && state_.fields().chatGeneration == generation) {
        state_.update(ChatChange::hints, [on](ChatHomeFields& f) { f.chatMemoryOn = on; });
    }
}

void ChatLoading::scheduleMemoryUpdate(const std::optional<ChatTopic>& chat,
                                       const std::vector<ChatMessage>& messages) {
    // Chats in a project are left out, in line with chatUsesMemory, which answers false for them.
    if (!chat || chat->projectId || !state_.refusal(ChatOperation::scheduleMemory).allowed()) {
        return;
    }
    // Both ends of an agent task are left out. For messages 11 to 14 and a task keyed 11 with
    // answer 12, messages 13 and 14 are kept; a task without an answer removes just its question.
    QSet<qint64> agentIds;
    for (const auto& [userMessageId, task] : state_.fields().agentTasks) {
        agentIds.insert(userMessageId);
        if (task->answerMessageId) {
            agentIds.insert(*task->answerMessageId);
        }
    }
    std::vector<ChatMessage> kept;
    kept.reserve(messages.size());
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(kept),
                 [&](const ChatMessage& message) { return !agentIds.contains(message.id); });
    // Queued at once; it runs on whether or not anyone waits for it.
    (void)state_.memory().schedule(*chat, std::move(kept));
}
