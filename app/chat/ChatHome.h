// The page's handle on the chat screen: the controller and its life cycle. It starts the screen
// through the life cycle (which runs the first load), calls onReady once after that load, and
// when the page goes releases the life cycle before the controller.
#pragma once

#include "chat/ChatHomeState.h"
#include "chat/ChatLifecycle.h"
#include "chat/ChatVoicePieces.h"

#include <functional>
#include <memory>

class ChatHome final {
public:
    // The life cycle's parts around the screen's own voice pieces.
    using LifecycleParts = std::function<ChatLifecycleDeps(ChatVoice& voice)>;

    ChatHome(ChatHomeDeps deps, const LifecycleParts& lifecycle, std::function<void()> onReady);
    ~ChatHome();
    ChatHome(const ChatHome&) = delete;
    ChatHome& operator=(const ChatHome&) = delete;

    ChatHomeState& state() { return *state_; }
    // Installs the life cycle's handlers and starts the first load.
    void start();
    // The host window closes: the detached state, then the release.
    void windowClosing();

private:
    std::shared_ptr<ChatHomeState> state_;
    ChatVoicePieces voice_;
    std::unique_ptr<ChatLifecycle> lifecycle_;
    std::function<void()> onReady_;
};
