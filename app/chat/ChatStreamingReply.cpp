#include "chat/ChatStreamingReply.h"

ChatStreamingReply::ChatStreamingReply(std::function<void(const QString&)> render,
                                       TimerSource& timers)
    : render_(std::move(render))
    , timers_(timers) {}

void ChatStreamingReply::setText(QString text) {
    if (text == text_ && !pending_)
        return;
    text_ = std::move(text);
    if (frame_) {
        pending_ = true;
        return;
    }
    render();
}

void ChatStreamingReply::flush() {
    if (!pending_)
        return;
    frame_.reset();
    render();
}

void ChatStreamingReply::render() {
    pending_ = false;
    ++renders_;
    frame_ = timers_.start(frameMs, [this] { frameEnded(); });
    render_(text_);
}

void ChatStreamingReply::frameEnded() {
    frame_.reset();
    if (pending_)
        render();
}
