// The chat screen's start and end and what it listens to meanwhile: the application's life
// cycle, the regional rule, the watch's "changed" and the player's completion, and on phones
// the coalescing push of the watch configuration. start() runs the screen's start in order;
// release() removes every handler, subscription and listener before the controller's own
// release, so nothing that arrives later touches the screen.
#pragma once

#include "core/Json.h"
#include "platform/AppLifecycle.h"

#include <QCoroTask>
#include <QMetaObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BinaryMessenger;
class ChatHomeState;
class ChatVoice;
class MethodChannel;
class StorefrontPolicy;

struct ChatLifecycleDeps {
    // Phones: the watch configuration, the API keys of the watch's services included.
    using WatchConfiguration = std::function<QCoro::Task<Json>()>;

    AppLifecycle& lifecycle;
    BinaryMessenger& messenger;
    StorefrontPolicy& storefront;
    ChatVoice& voice;
    WatchConfiguration watchConfiguration = {};
};

// Phones: whether the watch side is processing a request; none when it has no handler or gave
// no answer. Any other failure fails.
QCoro::Task<std::optional<bool>> askWatchProcessing(BinaryMessenger& messenger);

class ChatLifecycle final {
public:
    ChatLifecycle(std::shared_ptr<ChatHomeState> state, ChatLifecycleDeps deps);
    ~ChatLifecycle();
    ChatLifecycle(const ChatLifecycle&) = delete;
    ChatLifecycle& operator=(const ChatLifecycle&) = delete;

    // Installs the handlers and listeners, then starts the first load.
    void start();
    // The window closes or the application quits: the detached state, then the release.
    void windowClosing();
    void release();

    // What the handlers do, for the listeners and the tests.
    void lifecycleChanged(AppLifecycleState state);
    void storefrontChanged();
    void playbackCompleted();
    QCoro::Task<> watchChanged();
    QCoro::Task<> syncWatchConfiguration();

private:
    // Ends a hold-to-talk press and drops a recording under way.
    void endVoicePress();

    // The push loop's flags outlive this object while a push still waits.
    struct WatchSync {
        bool requested = false;
        bool running = false;
    };

    std::shared_ptr<ChatHomeState> state_;
    ChatLifecycleDeps deps_;
    std::unique_ptr<MethodChannel> watchUpdates_;
    std::shared_ptr<MethodChannel> companion_;
    std::shared_ptr<WatchSync> watchSync_ = std::make_shared<WatchSync>();
    std::vector<QMetaObject::Connection> connections_;
    bool released_ = false;
};
