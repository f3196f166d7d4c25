/*
 * Holds the chat screen's fields and hands its operations to the parts it owns, such as the turn,
 * loading, switching and drafts. The parts work on this one object, so they see each other's
 * changes through its fields. Before acting, an operation can ask refusal(), which gathers the
 * current activity into a set and lets one policy decide. Asynchronous calls keep the controller
 * alive until they finish, while release() stores what is unsaved and then stops the running work.
 * Streaming text, elapsed time and agent progress have signals of their own.
 */
#include "chat/ChatHomeState.h"

#include "agent/AgentRunner.h"
#include "api/ModelApiClient.h"
#include "chat/ChatAgentTasks.h"
#include "chat/ChatAttachmentActions.h"
#include "chat/ChatDraftBinding.h"
#include "chat/ChatHost.h"
#include "chat/ChatLoading.h"
#include "chat/ChatNavigation.h"
#include "chat/ChatSwitching.h"
#include "chat/ChatTurn.h"
#include "chat/ReadAloud.h"
#include "chat/VoiceInput.h"
#include "core/ChatStore.h"
#include "voice/SystemVoice.h"

// A shown topic counts even when its own provider is unset: the result is then none, and the
// draft's choice is not used as a fallback. The model and project lookups below choose in the same
// way.
std::optional<qint64> ChatHomeFields::shownProviderId() const {
    return currentTopic ? currentTopic->providerId : draftProviderId;
}

QString ChatHomeFields::shownModel() const {
    return currentTopic ? currentTopic->model : draftModel.value_or(QString());
}

std::optional<qint64> ChatHomeFields::shownProjectId() const {
    return currentTopic ? currentTopic->projectId : draftProjectId;
}

std::optional<qint64> ChatHomeFields::shownTopicId() const {
    // Both branches need one common type, and a plain number and nullopt have none, hence the
    // explicit optional.
    return currentTopic ? std::optional(currentTopic->id) : std::nullopt;
}

const ProviderConfig* ChatHomeFields::allowedProvider(std::optional<qint64> id) const {
    return findProvider(providers, id);
}

std::shared_ptr<ChatHomeState> ChatHomeState::create(ChatHomeDeps deps) {
    // The forwarding coroutines call shared_from_this(), which works only when a shared_ptr
    // already owns the object.
    return std::shared_ptr<ChatHomeState>(new ChatHomeState(std::move(deps)));
}

// C++ initialises members in the order the class declares them, whatever this list says. deps_ has
// to come before the members that read it, and systemVoice_ before voiceInput_ and readAloud_,
// which take its raw pointer. That pointer is null when there is no messenger.
ChatHomeState::ChatHomeState(ChatHomeDeps deps)
    : deps_(std::move(deps))
    , draftStore_(deps_.store, deps_.uuids)
    , memory_(std::make_unique<MemoryCoordinator>(deps_.store, deps_.memoryClients, &deps_.timers))
    , turn_(std::make_unique<ChatTurn>(*this))
    , loading_(std::make_unique<ChatLoading>(*this))
    , drafts_(std::make_unique<ChatDraftBinding>(*this))
    , navigation_(std::make_unique<ChatNavigation>(*this))
    , switching_(std::make_unique<ChatSwitching>(*this))
    , attachments_(std::make_unique<ChatAttachmentActions>(*this))
    , agentTasks_(std::make_unique<ChatAgentTasks>(*this))
    , systemVoice_(deps_.voice.messenger != nullptr
                       ? std::make_unique<SystemVoice>(*deps_.voice.messenger)
                       : nullptr)
    , voiceInput_(std::make_unique<VoiceInput>(*this, deps_.voice, systemVoice_.get()))
    , readAloud_(std::make_unique<ReadAloud>(*this, deps_.voice, systemVoice_.get())) {}

// Defined here, where the headers of the parts are included, because destroying a unique_ptr needs
// the complete type.
ChatHomeState::~ChatHomeState() = default;

ChatReadAloud& ChatHomeState::replyReader() {
    // A reader supplied with the dependencies takes precedence over the controller's own.
    return deps_.readAloud != nullptr ? *deps_.readAloud : *readAloud_;
}

QCoro::Task<> ChatHomeState::send() {
    // Held in the coroutine's frame across the wait. The part refers back to this object, so
    // losing the last outside owner during the wait would otherwise destroy both under the running
    // task. The forwards below hold self for the same reason.
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto sending = turn_->send();
    co_await std::move(sending);
}

void ChatHomeState::stopReply() {
    turn_->stopReply();
}

QCoro::Task<> ChatHomeState::saveUnsavedReply() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto saving = turn_->saveUnsavedReply();
    co_await std::move(saving);
}

QCoro::Task<> ChatHomeState::retryReply() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto retrying = turn_->retryReply();
    co_await std::move(retrying);
}

// The task is taken by value: the coroutine's frame then shares ownership, while a reference could
// dangle once the caller has gone on.
QCoro::Task<> ChatHomeState::resumeAgent(std::shared_ptr<AgentTask> task) {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto resuming = turn_->resumeAgent(std::move(task));
    co_await std::move(resuming);
}

QCoro::Task<> ChatHomeState::load() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto loading = loading_->load();
    co_await std::move(loading);
}

QCoro::Task<> ChatHomeState::newTopic(std::optional<qint64> projectId, bool explicitProject) {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto starting = loading_->newTopic(projectId, explicitProject);
    co_await std::move(starting);
}

QCoro::Task<> ChatHomeState::selectTopic(qint64 topicId, std::optional<qint64> revealMessageId) {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto selecting = switching_->selectTopic(topicId, revealMessageId);
    co_await std::move(selecting);
}

QCoro::Task<> ChatHomeState::openProviders() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto opening = loading_->openProviders();
    co_await std::move(opening);
}

QCoro::Task<> ChatHomeState::refreshTopics() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto refreshing = turn_->refreshTopics();
    co_await std::move(refreshing);
}

void ChatHomeState::composerEdited(const QString& text) {
    // Runs to its end at the call; the save it may schedule comes later from a timer.
    drafts_->draftChanged(text);
}

QCoro::Task<bool> ChatHomeState::chatUsesMemory() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto asking = loading_->chatUsesMemory();
    co_return co_await std::move(asking);
}

// ---- The pages the chat opens (ChatNavigation) ----

QCoro::Task<> ChatHomeState::openSettings() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto opening = navigation_->openSettings();
    co_await std::move(opening);
}

QCoro::Task<> ChatHomeState::openAgentChat(AgentChatRequest request) {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto opening = navigation_->openAgentChat(std::move(request));
    co_await std::move(opening);
}

QCoro::Task<> ChatHomeState::openMessageSettings() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto opening = navigation_->openMessageSettings();
    co_await std::move(opening);
}

QCoro::Task<> ChatHomeState::openModelSettings() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto opening = navigation_->openModelSettings();
    co_await std::move(opening);
}

QCoro::Task<> ChatHomeState::toggleChatMemory() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto toggling = navigation_->toggleChatMemory();
    co_await std::move(toggling);
}

QCoro::Task<std::optional<ProjectSelection>> ChatHomeState::chooseProjects(bool pickOnly) {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto choosing = navigation_->chooseProjects(pickOnly);
    co_return co_await std::move(choosing);
}

QCoro::Task<> ChatHomeState::assignCurrentProject() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto assigning = navigation_->assignCurrentProject();
    co_await std::move(assigning);
}

QCoro::Task<> ChatHomeState::changeModel() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto changing = navigation_->changeModel();
    co_await std::move(changing);
}

// The provider is copied or moved into the frame, so the caller's object may go away while the
// models are loading.
QCoro::Task<QStringList> ChatHomeState::loadModels(ProviderConfig provider) {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto loading = navigation_->loadModels(std::move(provider));
    co_return co_await std::move(loading);
}

QCoro::Task<bool> ChatHomeState::draftToProject(std::optional<ProviderConfig> provider,
                                                std::optional<QString> model,
                                                std::optional<qint64> projectId) {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto moving = switching_->draftToProject(std::move(provider), std::move(model), projectId);
    co_return co_await std::move(moving);
}

// True only when nothing is under way that could write or still use the data. A waiting draft
// timer counts as well as a queued write: an edit made 100 ms ago blocks clearing until its timer
// has fired and the write it queued has finished.
bool ChatHomeState::canClearData() const {
    const ChatHomeFields& f = fields_;
    // active() is asked of the class, not of this chat's runner, so a run started elsewhere blocks
    // clearing too.
    return AgentRunner::active() == nullptr && !f.importingShare && !f.attaching && !f.switching &&
           draftStore_.pending() == 0 && draftSaveTimer_ == nullptr && !f.replying &&
           !f.watchProcessing && !f.sending && !f.isRecording && !f.transcribing &&
           f.speechState == SpeechPlaybackState::idle && titleClients_.empty() &&
           memory_->pending() == 0;
}

bool ChatHomeState::canChangeSearch() const {
    return refusal(ChatOperation::changeSearch).allowed();
}

// ---- Attachments ----

QCoro::Task<> ChatHomeState::pickAttachment() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto picking = attachments_->pickAttachment();
    co_await std::move(picking);
}

QCoro::Task<> ChatHomeState::dropAttachments(QList<DroppedItem> items) {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto dropping = attachments_->dropAttachments(std::move(items));
    co_await std::move(dropping);
}

QCoro::Task<> ChatHomeState::removeAttachment(ChatAttachment attachment) {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto removing = attachments_->removeAttachment(std::move(attachment));
    co_await std::move(removing);
}

bool ChatHomeState::canDropAttachments() const {
    return attachments_->canDropAttachments();
}

QCoro::Task<> ChatHomeState::receiveShare() {
    const std::shared_ptr<ChatHomeState> self = shared_from_this();
    auto receiving = attachments_->receiveShare();
    co_await std::move(receiving);
}

void ChatHomeState::release() {
    // Closing the window and destroying the page's handle can both lead here; the second call must
    // not save or cancel again.
    if (released_) {
        return;
    }
    // Saving comes first, while the composer and the running reply are still in place and the
    // controller still counts as alive.
    drafts_->finalSave();
    turn_->storeRunningReply();
    switching_->release();
    attachments_->release();
    // Set before the cancels below, so that work they wake finds the controller gone: notify()
    // stays silent, and a guard taken earlier no longer lets fields be changed.
    released_ = true;
    alive_.advance();
    if (activeClient_) {
        activeClient_->cancel();
    }
    // May also pause a run that this chat did not start, see pauseAgentRun().
    pauseAgentRun();
    elapsedTicker_.reset();
    for (const std::shared_ptr<ModelApiClient>& client : titleClients_) {
        client->cancel();
    }
    memory_->dispose();
}

void ChatHomeState::setStreamingText(const QString& text) {
    // Only the lengths are compared, which keeps frequent calls cheap. The caller must therefore
    // pass a continuation of the text shown; a different text of equal length would be ignored,
    // and replaceStreamingText() is the call for that.
    if (text.size() == streamingText_.size()) {
        return;
    }
    if (text.size() > streamingText_.size() && !streamingText_.isEmpty()) {
        // The text grew: only the new tail is copied.
        streamingText_.append(QStringView(text).mid(streamingText_.size()));
    } else {
        // Reached for the first piece, where assigning shares the string's data, and for a shorter
        // text, such as an empty one that clears the reply.
        streamingText_ = text;
    }
    emit streamingTextChanged();
}

void ChatHomeState::replaceStreamingText(const QString& text) {
    // Compares the content, so a corrected text of the same length is taken over and announced.
    if (text == streamingText_) {
        return;
    }
    streamingText_ = text;
    emit streamingTextChanged();
}

void ChatHomeState::putAgentTask(qint64 userMessageId, std::shared_ptr<AgentTask> task) {
    // Copied now because the update below moves task away, and the signal still needs the id. The
    // task must not be null.
    const QString taskId = task->id;
    const auto found = fields_.agentTasks.find(userMessageId);
    // The same pointer under the same message means the task changed in place. The map is then
    // left alone and the agents change is not raised; the signal below still reports the progress.
    if (found == fields_.agentTasks.end() || found->second != task) {
        update(ChatChange::agents,
               [&](ChatHomeFields& f) { f.agentTasks[userMessageId] = std::move(task); });
    }
    emit agentTaskChanged(taskId);
}

void ChatHomeState::setElapsedMs(qint64 ms) {
    // Listeners hear of a value once, however often it is set.
    if (ms == elapsedMs_) {
        return;
    }
    elapsedMs_ = ms;
    emit elapsedMsChanged();
}

void ChatHomeState::notify(const QString& key) {
    // Work that finishes after the release may still report here; its notice is dropped.
    if (!released_) {
        deps_.host.showSnackBar(HostText::key(key));
    }
}

// Built afresh at each call from the fields, the agent runner and the host. The result is a
// snapshot: after a co_await it may be out of date and has to be asked for again.
ChatBusySet ChatHomeState::busy() const {
    const ChatHomeFields& f = fields_;
    ChatBusySet busy;
    // Inverted, like noChatShown below: the flag is set when the field is missing or false.
    busy.set(ChatBusy::draftNotReady, !f.draftReady);
    busy.set(ChatBusy::switching, f.switching);
    busy.set(ChatBusy::attaching, f.attaching);
    busy.set(ChatBusy::importingShare, f.importingShare);
    busy.set(ChatBusy::sending, f.sending);
    busy.set(ChatBusy::replying, f.replying);
    busy.set(ChatBusy::isRecording, f.isRecording);
    busy.set(ChatBusy::transcribing, f.transcribing);
    busy.set(ChatBusy::recordingStarting, f.recordingStarting);
    busy.set(ChatBusy::voicePressActive, f.voicePressActive);
    busy.set(ChatBusy::watchProcessing, f.watchProcessing);
    busy.set(ChatBusy::initialLoading, f.initialLoading);
    busy.set(ChatBusy::agentRunActive, AgentRunner::active() != nullptr);
    busy.set(ChatBusy::noChatShown, !f.currentTopic);
    // The host is asked directly, so pages opened or closed above the chat count without a field
    // to keep in step.
    busy.set(ChatBusy::pageAboveChat, deps_.host.pageAboveChat());
    busy.set(ChatBusy::pageAboveMain, deps_.host.pageAboveMain());
    return busy;
}

ChatRefusal ChatHomeState::refusal(ChatOperation operation) const {
    // The policy gets the operation and the set, nothing else, so a new reason to refuse needs a
    // flag in busy() first.
    return chatBusyPolicy(operation, busy());
}

bool ChatHomeState::shows(qint64 topicId) const {
    // False when no chat is shown, as with a new-chat draft.
    return fields_.currentTopic && fields_.currentTopic->id == topicId;
}

void ChatHomeState::pauseAgentRun() {
    // This chat's own runner comes first; the active one is paused only when there is none. One
    // call pauses at most one runner, and with neither present it does nothing.
    if (replyRunner_ != nullptr) {
        replyRunner_->pause();
    } else if (AgentRunner* running = AgentRunner::active()) {
        running->pause();
    }
}
