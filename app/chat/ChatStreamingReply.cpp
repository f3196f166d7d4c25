#include "chat/ChatStreamingReply.h"

#include "core/Text.h"

ChatStreamingReply::ChatStreamingReply(std::function<void(const QString&)> render,
                                       TimerSource& timers)
    : render_(std::move(render))
    , timers_(timers) {}

void ChatStreamingReply::follow(QString& held, const QString& text) {
    // The growth is trusted from the sizes and the last unit held: a new reply starts empty.
    if (!held.isEmpty() && text.size() > held.size() && text[held.size() - 1] == held.back())
        held.append(QStringView(text).mid(held.size()));
    else if (text.size() != held.size() || text != held)
        held = text;
}

void ChatStreamingReply::setText(const QString& text) {
    if (text == text_ && !pending_)
        return;
    follow(text_, text);
    if (frame_) {
        pending_ = true;
        return;
    }
    render(false);
}

void ChatStreamingReply::restart() {
    flush();
    text_.clear();
    shown_.clear();
}

void ChatStreamingReply::flush() {
    if (!pending_)
        return;
    frame_.reset();
    render(true);
}

// The text up to maxGrowthPerFrame units past what shows, cut after a line where one ends in
// that stretch (a whole line parses as it will stay) and never inside a surrogate pair.
QString ChatStreamingReply::nextStep() const {
    const qsizetype from = shown_.size();
    if (text_.size() - from <= maxGrowthPerFrame || !text_.startsWith(shown_))
        return text_;
    qsizetype cut = text::safeCutIndex(text_, from + maxGrowthPerFrame);
    const qsizetype lineEnd = text_.lastIndexOf(QLatin1Char('\n'), cut - 1);
    if (lineEnd >= from)
        cut = lineEnd + 1;
    return text_.left(cut);
}

void ChatStreamingReply::render(bool whole) {
    shown_ = whole ? text_ : nextStep();
    pending_ = shown_.size() != text_.size();
    ++renders_;
    frame_ = timers_.start(frameMs, [this] { frameEnded(); });
    render_(shown_);
}

void ChatStreamingReply::frameEnded() {
    frame_.reset();
    if (pending_)
        render(false);
}
