/*
 * Owns the controller, its voice pieces and the life cycle built around both, and forwards
 * starting and closing to the life cycle.
 */
#include "chat/ChatHome.h"

#include <utility>

ChatHome::ChatHome(ChatHomeDeps deps, const LifecycleParts& lifecycle,
                   std::function<void()> onReady)
    : state_(ChatHomeState::create(std::move(deps)))
    , voice_(state_->voiceInput(), state_->readAloud())
    , lifecycle_(std::make_unique<ChatLifecycle>(state_, lifecycle(voice_)))
    , onReady_(std::move(onReady)) {
    QObject::connect(state_.get(), &ChatHomeState::ready, state_.get(), [this] {
        if (onReady_) {
            // Emptied before the call, so a ready() emitted during the callback finds nothing to
            // run.
            std::exchange(onReady_, nullptr)();
        }
    });
}

ChatHome::~ChatHome() {
    // Its handlers and listeners go before the controller's own release.
    lifecycle_.reset();
    state_->release();
    // The handler captures this, and others may still hold the controller.
    QObject::disconnect(state_.get(), &ChatHomeState::ready, nullptr, nullptr);
}

void ChatHome::start() {
    lifecycle_->start();
}

void ChatHome::windowClosing() {
    lifecycle_->windowClosing();
}
