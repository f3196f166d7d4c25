/*
 * Connects the chat state to what happens around the screen: app lifecycle changes, regional rule
 * changes, agent task updates, the end of playback and the watch channels. start() subscribes to
 * these and launches the first load; from then on the events drive the state through short
 * handlers, which launch the longer work as coroutines. Those coroutines keep their own hold on
 * what they need, since they can outlast this object. release() ends the subscriptions, then the
 * voice work and last the state; it takes effect once, whether quitting or the destructor gets
 * there first.
 */
#include "chat/ChatLifecycle.h"

#include "agent/AgentRunner.h"
#include "api/ModelApiClient.h"
#include "chat/ChatAgentTasks.h"
#include "chat/ChatDraftBinding.h"
#include "chat/ChatHomeState.h"
#include "chat/ChatVoice.h"
#include "chat/VoiceInput.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/FailureLog.h"
#include "core/Launch.h"
#include "core/Logging.h"
#include "core/MethodChannel.h"
#include "core/Platform.h"
#include "core/StorefrontPolicy.h"
#include "watch/WatchChannels.h"

#include <QCoreApplication>

namespace {

// Judges a client by its own configuration, so a request is matched against the service it runs
// on, even when the chat shown has since moved to another.
bool blocksClient(const StorefrontPolicy& policy, const ModelApiClient& client) {
    const ProviderConfig& config = client.config();
    return policy.blocks(config.baseUrl, config.model, config.presetId);
}

} // namespace

// Three outcomes: an error response throws, a missing handler or a result that is not a boolean
// gives none, and a boolean is passed on. The messenger is taken by reference and must outlive the
// await.
QCoro::Task<std::optional<bool>> askWatchProcessing(BinaryMessenger& messenger) {
    MethodChannel channel(messenger, watchChannels::updates::name);
    auto asking = channel.invokeMethod(watchChannels::updates::isProcessing);
    const MethodResponse response = co_await std::move(asking);
    if (response.kind == MethodResponse::Kind::error) {
        throw StateError(
            QStringLiteral("The watch state could not be read (%1).").arg(response.code));
    }
    if (response.kind == MethodResponse::Kind::notImplemented || !response.result.is_boolean()) {
        co_return std::nullopt;
    }
    co_return response.result.get<bool>();
}

// Subscribes to nothing; events arrive from start() on. The companion channel is shared because a
// push in progress keeps it past this object's end.
ChatLifecycle::ChatLifecycle(std::shared_ptr<ChatHomeState> state, ChatLifecycleDeps deps)
    : state_(std::move(state))
    , deps_(std::move(deps))
    , watchUpdates_(std::make_unique<MethodChannel>(deps_.messenger, watchChannels::updates::name))
    , companion_(std::make_shared<MethodChannel>(deps_.messenger, watchChannels::companion::name)) {
}

ChatLifecycle::~ChatLifecycle() {
    release();
}

// Call once: a second call would connect the signals again, and each event would then be handled
// twice.
void ChatLifecycle::start() {
    ChatHomeState* state = state_.get();
    // Installed on every platform; only phones send.
    watchUpdates_->setMethodCallHandler(
        [this](const QString& method, const Json&) -> QCoro::Task<MethodResponse> {
            if (method == watchChannels::updates::changed) {
                // The sender gets its answer after the reload has ended. A change that
                // watchChanged() drops is answered with success as well.
                auto reloading = watchChanged();
                co_await std::move(reloading);
            }
            co_return MethodResponse::success();
        });
    // The state is the connection's context, but the lambda captures this object. The connection
    // would therefore outlive this object, which is why it is kept for release() to disconnect.
    connections_.push_back(QObject::connect(&deps_.lifecycle, &AppLifecycle::changed, state,
                                            [this](AppLifecycleState s) { lifecycleChanged(s); }));
    connections_.push_back(QObject::connect(&deps_.storefront, &StorefrontPolicy::changed, state,
                                            [this] { storefrontChanged(); }));
    connections_.push_back(QObject::connect(&AgentRunner::updates(), &AgentUpdates::updated, state,
                                            [state](const std::shared_ptr<AgentTask>& task) {
                                                state->agentTasks().taskUpdated(task);
                                            }));
    // Quitting detaches the screen before anything is torn down.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connections_.push_back(QObject::connect(application, &QCoreApplication::aboutToQuit, state,
                                                [this] { windowClosing(); }));
    }
    const auto push = [this] {
        launch(logChat, "watch configuration", [this] { return syncWatchConfiguration(); });
    };
    if (platform::supportsWatchCompanion()) {
        connections_.push_back(QObject::connect(&state->deps().store.watchConfigurationChanges(),
                                                &ConfigurationChanges::changed, state, push));
        push();
    }
    deps_.voice.removeStaleVoiceFiles(state->deps().clock.nowMs());
    deps_.voice.onPlaybackCompleted([this] { playbackCompleted(); });
    const std::shared_ptr<ChatHomeState> held = state_;
    launch(logChat, "chat load", [held]() -> QCoro::Task<> {
        auto loading = held->load();
        co_await std::move(loading);
    });
}

// The order matters: once release() has run, the state is no longer alive and lifecycleChanged()
// would return before pausing the agent run and saving the draft.
void ChatLifecycle::windowClosing() {
    if (released_) {
        return;
    }
    lifecycleChanged(AppLifecycleState::detached);
    release();
}

void ChatLifecycle::release() {
    if (released_) {
        return;
    }
    // Set before the teardown, so that a call arriving during it returns at once.
    released_ = true;
    for (const QMetaObject::Connection& connection : connections_) {
        QObject::disconnect(connection);
    }
    connections_.clear();
    watchUpdates_->setMethodCallHandler(nullptr);
    const ChatHomeFields& f = state_->fields();
    deps_.voice.hideOverlay();
    if (f.isRecording) {
        deps_.voice.cancelRecording();
    }
    deps_.voice.closeSpeechClient();
    // Cleared before dispose(), so that a completion raised during the teardown cannot reach this
    // object.
    deps_.voice.onPlaybackCompleted(nullptr);
    deps_.voice.dispose();
    // With the completion callback gone, playbackCompleted() no longer deletes the file being
    // played, so it is deleted here.
    if (f.speechFile) {
        deps_.voice.deleteFile(*f.speechFile);
    }
    // The final draft save, the reply's client, an agent run, the ticker, the title requests
    // and the memory merges.
    state_->release();
}

// Returning to the foreground just pushes the watch configuration. Any other state saves the draft
// and ends a voice press or recording; an agent run is paused on detached alone.
void ChatLifecycle::lifecycleChanged(AppLifecycleState lifecycle) {
    if (!state_->alive()) {
        return;
    }
    if (lifecycle == AppLifecycleState::resumed) {
        launch(logChat, "watch configuration", [this] { return syncWatchConfiguration(); });
        return;
    }
    if (lifecycle == AppLifecycleState::detached) {
        state_->pauseAgentRun();
    }
    const std::shared_ptr<ChatHomeState> state = state_;
    launch(logChat, "draft save", [state]() -> QCoro::Task<> {
        auto saving = state->drafts().saveDraft();
        (void)co_await std::move(saving);
    });
    endVoicePress();
}

void ChatLifecycle::endVoicePress() {
    const ChatHomeFields& f = state_->fields();
    if (f.voicePressActive) {
        VoiceInput::endPress(*state_, [this] { deps_.voice.hideOverlay(); });
    }
    // The fields are read through a reference, so this test sees what endPress() left behind. It
    // also covers a recording without an active press.
    if (f.isRecording) {
        deps_.voice.cancelRecording();
    }
}

void ChatLifecycle::playbackCompleted() {
    // Copied because the next line clears the field. Clearing it before the deletion keeps
    // release() from deleting the same file again.
    const std::optional<QString> file = state_->fields().speechFile;
    state_->update({}, [](ChatHomeFields& f) { f.speechFile.reset(); });
    if (file) {
        deps_.voice.deleteFile(*file);
    }
    if (state_->alive()) {
        state_->update(ChatChange::speech, [](ChatHomeFields& f) {
            f.speechState = SpeechPlaybackState::idle;
            f.speakingMessageId.reset();
        });
    }
}

QCoro::Task<> ChatLifecycle::watchChanged() {
    // Dropped during a reply or a send, and not repeated after it.
    if (!state_->alive() || !state_->refusal(ChatOperation::watchReload).allowed()) {
        co_return;
    }
    // Held across the await, after which nothing of this object is touched.
    const std::shared_ptr<ChatHomeState> state = state_;
    auto loading = state->load();
    co_await std::move(loading);
}

// Cancels the requests the new rule blocks first, then reloads the chat and pushes the watch
// configuration.
void ChatLifecycle::storefrontChanged() {
    if (!state_->alive()) {
        return;
    }
    const StorefrontPolicy& policy = deps_.storefront;
    if (const std::shared_ptr<ModelApiClient> client = state_->activeClient();
        client && blocksClient(policy, *client)) {
        // Set before cancel(), so that whatever the cancelling sets off already finds the reason
        // in the state.
        state_->update({}, [](ChatHomeFields& f) { f.regionStopped = true; });
        client->cancel();
    }
    if (const std::optional<SpeechService> speech = deps_.voice.speechService();
        speech && policy.blocks(speech->baseUrl, speech->ttsModel)) {
        deps_.voice.closeSpeechClient();
    }
    // A copy: a cancelled request may leave the list as it ends.
    const std::vector<std::shared_ptr<ModelApiClient>> titles = state_->titleClients();
    for (const std::shared_ptr<ModelApiClient>& client : titles) {
        if (blocksClient(policy, *client)) {
            client->cancel();
        }
    }
    const std::shared_ptr<ChatHomeState> state = state_;
    launch(logChat, "chat load", [state]() -> QCoro::Task<> {
        auto loading = state->load();
        co_await std::move(loading);
    });
    launch(logChat, "watch configuration", [this] { return syncWatchConfiguration(); });
}

// Runs one push at a time and merges requests: if three changes arrive during a push, each sets
// the requested flag and returns, and the running loop pushes once more for all three.
QCoro::Task<> ChatLifecycle::syncWatchConfiguration() {
    if (!platform::supportsWatchCompanion() || !deps_.watchConfiguration) {
        co_return;
    }
    const std::shared_ptr<WatchSync> sync = watchSync_;
    sync->requested = true;
    if (sync->running) {
        co_return;
    }
    sync->running = true;
    // Copied along with the factory and the guard before the first await; the loop uses these
    // locals because this object may be gone when it resumes.
    const std::shared_ptr<MethodChannel> companion = companion_;
    const ChatLifecycleDeps::WatchConfiguration configure = deps_.watchConfiguration;
    const Guard guard = state_->aliveGuard();
    while (guard && sync->requested) {
        // Cleared before building, so that a change arriving during the build or the push leads to
        // another round.
        sync->requested = false;
        try {
            auto building = configure();
            Json configuration = co_await std::move(building);
            // The screen may have gone away during the build; the configuration is then dropped
            // unsent.
            if (!guard) {
                break;
            }
            Json arguments = Json::object();
            arguments["configuration"] = std::move(configuration);
            auto pushing = companion->invokeMethod(watchChannels::companion::syncConfiguration,
                                                   std::move(arguments));
            (void)co_await std::move(pushing);
        } catch (...) {
            // The next change, return to the foreground or rule change pushes again.
            logSwallowed(logChat(), "watch configuration", std::current_exception());
        }
    }
    // No await lies between the loop's last test and this line, so no request can slip in between
    // and be lost.
    sync->running = false;
}
