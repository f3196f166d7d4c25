// The chat screen's controller: the one owner of the conversation state that the chat page
// renders. Its collaborators, one per concern, work on that state: the turn (send, stream,
// store, stop, retry, titles), the loading of what is shown, the draft binding and switching
// chats.
//
// Every state change goes out as one changed() after all its fields are set, naming the groups
// that changed. The live reply text and its elapsed time are observable values of their own,
// told only when they change, so that a chunk or a tick rebuilds the live reply alone.
//
// The controller lives in a shared pointer: each operation holds it until the operation ends,
// so a reply that outlives the screen still stores what it has. release() (the screen went away)
// makes every later step stop before it touches the state or the window.
#pragma once

#include "agent/AgentChatRequest.h"
#include "agent/AgentTask.h"
#include "chat/AttachmentPicking.h"
#include "chat/ChatAttachmentPorts.h"
#include "chat/ChatBusyPolicy.h"
#include "chat/ChatDraftStore.h"
#include "chat/ChatErrorAction.h"
#include "chat/ChatReadAloud.h"
#include "chat/ChatVoice.h"
#include "chat/ChatVoiceParts.h"
#include "chat/MemoryCoordinator.h"
#include "chat/ProjectSelection.h"
#include "chat/UnsavedReply.h"
#include "core/ChatAttachment.h"
#include "core/ChatMessage.h"
#include "core/ChatProject.h"
#include "core/ChatTopic.h"
#include "core/Clock.h"
#include "core/Generation.h"
#include "core/KnowledgeSource.h"
#include "core/PageHost.h"
#include "core/ProviderConfig.h"
#include "search/SearchSource.h"

#include <QCoroTask>
#include <QFlags>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AgentRunner;
class AppPreferences;
class ChatAgentTasks;
class ChatAttachmentActions;
class ChatDraftBinding;
class ChatHost;
class ChatLoading;
class ChatNavigation;
class ChatScrollTarget;
class ChatStore;
class ChatSwitching;
class ChatTurn;
class ModelApiClient;
class ReadAloud;
class SystemVoice;
class VoiceInput;
class UuidSource;

// The groups of fields a state change names.
enum class ChatChange : unsigned {
    composer = 1u << 0, // text, attachments, draftReady
    shown = 1u << 1,    // the chat or draft shown, its messages and agent tasks, the generation
    lists = 1u << 2,    // services, chats, projects, the filter, web search, the watch
    turn = 1u << 3,     // sending, replying and the running reply's sources and flags
    error = 1u << 4,    // the error card
    busy = 1u << 5,     // switching, initialLoading and the flags of voice and attachments
    speech = 1u << 6,   // read-aloud availability and state
    hints = 1u << 7,    // the feature hints (chatMemoryOn)
    agents = 1u << 8,   // which agent tasks the chat shown holds, without its messages
};
Q_DECLARE_FLAGS(ChatChanges, ChatChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(ChatChanges)

// The state as the page renders it.
struct ChatHomeFields {
    // Composer and draft.
    QString composerText;
    QList<ChatAttachment> attachments;
    bool draftReady = false;
    bool draftSaveFailedShown = false;
    // The draft key the composer content was read from; saves write under it.
    std::optional<QString> boundDraftKey;

    // The chat shown.
    bool initialLoading = true;
    bool switching = false;
    std::vector<ProviderConfig> providers; // allowed by the regional rule, in store order
    QSet<qint64> blockedProviderIds;
    std::vector<ChatTopic> topics;
    std::vector<ChatProject> projects;
    std::vector<ChatMessage> messages;
    std::optional<ChatTopic> currentTopic; // none: a new-chat draft
    std::optional<qint64> draftProjectId;
    std::optional<qint64> draftProviderId;
    std::optional<QString> draftModel;
    std::optional<bool> draftMemoryOverride;
    ProjectSelection projectFilter;
    qint64 chatGeneration = 0;
    std::map<qint64, std::shared_ptr<AgentTask>> agentTasks; // by user message id
    bool chatMemoryOn = false;
    bool webSearchEnabled = false;
    bool watchProcessing = false;
    // The message highlighted after a reveal, for 2 s.
    std::optional<qint64> revealedMessageId;

    // The reply turn.
    bool sending = false;
    bool replying = false;
    std::optional<qint64> replyingTopicId;
    bool stopRequested = false;
    // The regional rule came to block the running reply's service, which was cancelled.
    bool regionStopped = false;
    bool searching = false;
    QList<SearchSource> searchSources;
    QList<KnowledgeSource> knowledgeSources;
    bool contextTrimmed = false;
    std::optional<HostText> errorText;
    ChatErrorAction errorAction = ChatErrorAction::none;
    // The last reply, when the store refused it; shown in its chat until it is stored.
    std::optional<UnsavedReply> unsavedReply;

    // Attachments, shares and voice; raised by the work that owns them.
    bool attaching = false;
    bool importingShare = false;
    bool isRecording = false;
    bool recordingStarting = false;
    bool transcribing = false;
    bool voicePressActive = false;
    // The pointer holding the hold-to-talk area and what releasing it does.
    std::optional<int> voicePointer;
    VoiceReleaseAction releaseAction = VoiceReleaseAction::send;
    // The composer shows the hold-to-talk button instead of the text field.
    bool voiceMode = false;

    // Read-aloud.
    bool speechAvailable = false;
    SpeechPlaybackState speechState = SpeechPlaybackState::idle;
    std::optional<qint64> speakingMessageId;
    // The temporary audio file being played.
    std::optional<QString> speechFile;

    // The service of the chat shown (its own, else the draft's) and its model likewise.
    std::optional<qint64> shownProviderId() const;
    QString shownModel() const;
    // The project of the chat shown, or of the new-chat draft.
    std::optional<qint64> shownProjectId() const;
    std::optional<qint64> shownTopicId() const;
    const ProviderConfig* allowedProvider(std::optional<qint64> id) const;
};

// What the controller is built from; every reference must outlive the controller's operations
// (the store and the clock, which a reply still uses after release(), above all).
struct ChatHomeDeps {
    using ReplyClientFactory =
        std::function<std::shared_ptr<ModelApiClient>(const ProviderConfig&, const QString&)>;
    // Phones: whether the watch side is processing; none when the native side gave no answer.
    using WatchProbe = std::function<QCoro::Task<std::optional<bool>>()>;
    // A new runner for an agent reply; without one, replies always stream.
    using AgentRunnerFactory = std::function<std::shared_ptr<AgentRunner>()>;

    ChatStore& store;
    UuidSource& uuids;
    ChatHost& host;
    ChatScrollTarget& scroll;
    AppPreferences& preferences;
    const Clock& clock;
    TimerSource& timers;
    ReplyClientFactory replyClients;
    AgentRunnerFactory agentRunners = {};
    MemoryCoordinator::ClientFactory memoryClients = {};
    WatchProbe watchProbe = {};
    ChatAttachmentPorts attachmentPorts = {};
    // How often a streaming reply's text so far is kept for a crash: a crash loses at most
    // that much of it. 0 keeps none (benchmarks compare the two).
    static constexpr int defaultReplyRecoveryMs = 2000;
    int replyRecoveryMs = defaultReplyRecoveryMs;
    // The recorder, the player and the speech clients of hold-to-talk and read-aloud.
    ChatVoiceParts voice = {};
    // Tests: what the turn's automatic read-aloud calls in place of the screen's own.
    ChatReadAloud* readAloud = nullptr;
};

class ChatHomeState final : public QObject, public std::enable_shared_from_this<ChatHomeState> {
    Q_OBJECT
public:
    static constexpr int tickerMs = 50;
    static constexpr int draftSaveDelayMs = 350;
    static constexpr int titleLimitMs = 20'000;

    static std::shared_ptr<ChatHomeState> create(ChatHomeDeps deps);
    ~ChatHomeState() override;

    const ChatHomeFields& fields() const { return fields_; }
    const QString& streamingText() const { return streamingText_; }
    qint64 elapsedMs() const { return elapsedMs_; }

    // ---- What the page and the other screens call ----
    QCoro::Task<> send();
    void stopReply();
    QCoro::Task<> retryReply();
    // Picks a stopped agent task of the chat shown up again through a retry of its message.
    QCoro::Task<> resumeAgent(std::shared_ptr<AgentTask> task);
    // Stores the reply the store refused before (the error card's action).
    QCoro::Task<> saveUnsavedReply();
    QCoro::Task<> load();
    QCoro::Task<> newTopic(std::optional<qint64> projectId = std::nullopt,
                           bool explicitProject = false);
    QCoro::Task<> openProviders();
    QCoro::Task<> refreshTopics();
    // Shows another chat (or the same one again), optionally revealing one of its messages.
    QCoro::Task<> selectTopic(qint64 topicId, std::optional<qint64> revealMessageId = std::nullopt);
    // The user edited the composer's text.
    void composerEdited(const QString& text);
    QCoro::Task<bool> chatUsesMemory();
    bool canClearData() const;
    bool canChangeSearch() const;
    // The pages the chat opens, the memory switch, projects and the model (ChatNavigation).
    QCoro::Task<> openSettings();
    QCoro::Task<> openAgentChat(AgentChatRequest request);
    QCoro::Task<> openMessageSettings();
    QCoro::Task<> openModelSettings();
    QCoro::Task<> toggleChatMemory();
    QCoro::Task<std::optional<ProjectSelection>> chooseProjects(bool pickOnly);
    QCoro::Task<> assignCurrentProject();
    QCoro::Task<> changeModel();
    QCoro::Task<QStringList> loadModels(ProviderConfig provider);
    // Shows the new-chat draft of the project with that service and model, carrying the
    // composer's content along; false when nothing changed.
    QCoro::Task<bool> draftToProject(std::optional<ProviderConfig> provider,
                                     std::optional<QString> model, std::optional<qint64> projectId);
    // Attachments: the composer's attach and remove actions, the desktop drop target's action
    // and its enable rule, and the phone's share check.
    QCoro::Task<> pickAttachment();
    QCoro::Task<> dropAttachments(QList<DroppedItem> items);
    QCoro::Task<> removeAttachment(ChatAttachment attachment);
    bool canDropAttachments() const;
    QCoro::Task<> receiveShare();
    // The screen went away: the final draft save, the reply's client and any agent run stopped,
    // the ticker, the title requests and the memory merges ended. Later steps touch nothing.
    void release();
    bool released() const { return released_; }

    // ---- For the collaborators ----
    // One state change: the fields are set by `change`, then one changed(groups) goes out.
    template <typename Change> void update(ChatChanges groups, Change&& change) {
        change(fields_);
        // A field the page does not render (the notice flag, the stop flag) changes silently.
        if (groups) {
            emit changed(groups);
        }
    }
    // Observable values: told only when they change. Within a turn the text only grows, so its
    // length tells a change.
    void setStreamingText(const QString& text);
    // An agent's answer is replaced whole at every model turn: told whenever the text differs.
    void replaceStreamingText(const QString& text);
    void setElapsedMs(qint64 ms);
    // Puts a live task of the chat shown under its user message; agentTaskChanged follows, so
    // that only that task's card is rebuilt.
    void putAgentTask(qint64 userMessageId, std::shared_ptr<AgentTask> task);
    // The short notice (the snack bar).
    void notify(const QString& key);
    ChatBusySet busy() const;
    ChatRefusal refusal(ChatOperation operation) const;

    // Current while the screen is shown.
    Guard aliveGuard() const { return alive_.guard(); }
    bool alive() const { return !released_; }
    bool shows(qint64 topicId) const;

    ChatHomeDeps& deps() { return deps_; }
    ChatDraftStore& draftStore() { return draftStore_; }
    MemoryCoordinator& memory() { return *memory_; }
    ChatTurn& turn() { return *turn_; }
    ChatLoading& loading() { return *loading_; }
    ChatDraftBinding& drafts() { return *drafts_; }
    ChatNavigation& navigation() { return *navigation_; }
    // Switching chats, the reveal and the draft's move to a project.
    ChatSwitching& chatSwitching() { return *switching_; }
    ChatAttachmentActions& attachmentActions() { return *attachments_; }
    // The agent tasks' updates from runs started elsewhere.
    ChatAgentTasks& agentTasks() { return *agentTasks_; }
    // Hold-to-talk and read-aloud; the page's voice handlers are theirs.
    VoiceInput& voiceInput() { return *voiceInput_; }
    ReadAloud& readAloud() { return *readAloud_; }
    // What reads a completed reply aloud: the screen's own, or the tests' stand-in.
    ChatReadAloud& replyReader();
    // The pending 350 ms save and the running reply's ticker; resetting the handle cancels.
    std::unique_ptr<TimerHandle>& draftSaveTimer() { return draftSaveTimer_; }
    std::unique_ptr<TimerHandle>& elapsedTicker() { return elapsedTicker_; }
    std::shared_ptr<ModelApiClient>& activeClient() { return activeClient_; }
    std::shared_ptr<AgentRunner>& replyRunner() { return replyRunner_; }
    std::vector<std::shared_ptr<ModelApiClient>>& titleClients() { return titleClients_; }
    // A timer's callback may not destroy its own handle: the callback hands it here, where it
    // stays until the next one comes.
    void retireTimer(std::unique_ptr<TimerHandle>& handle) { retiredTimer_ = std::move(handle); }
    // replyRunner, or else the run in progress anywhere in the process.
    void pauseAgentRun();

signals:
    void changed(ChatChanges groups);
    void streamingTextChanged();
    void elapsedMsChanged();
    // The content of that task changed; the set of tasks did not.
    void agentTaskChanged(const QString& taskId);
    // The first load ended, well or not; once.
    void ready();

private:
    explicit ChatHomeState(ChatHomeDeps deps);

    ChatHomeDeps deps_;
    ChatHomeFields fields_;
    QString streamingText_;
    qint64 elapsedMs_ = 0;
    ChatDraftStore draftStore_;
    std::unique_ptr<MemoryCoordinator> memory_;
    std::unique_ptr<TimerHandle> draftSaveTimer_;
    std::unique_ptr<TimerHandle> elapsedTicker_;
    std::unique_ptr<TimerHandle> retiredTimer_;
    std::shared_ptr<ModelApiClient> activeClient_;
    std::shared_ptr<AgentRunner> replyRunner_;
    std::vector<std::shared_ptr<ModelApiClient>> titleClients_;
    std::unique_ptr<ChatTurn> turn_;
    std::unique_ptr<ChatLoading> loading_;
    std::unique_ptr<ChatDraftBinding> drafts_;
    std::unique_ptr<ChatNavigation> navigation_;
    // Switching chats.
    std::unique_ptr<ChatSwitching> switching_;
    std::unique_ptr<ChatAttachmentActions> attachments_;
    std::unique_ptr<ChatAgentTasks> agentTasks_;
    std::unique_ptr<SystemVoice> systemVoice_;
    std::unique_ptr<VoiceInput> voiceInput_;
    std::unique_ptr<ReadAloud> readAloud_;
    Generation alive_;
    bool released_ = false;
};
