// The live reply's text as it streams in, handed to its view at most once per frame: the first
// change shows at once, later ones within a frame wait for its end, and the last text always
// shows. A text that grew by more than one frame can lay out (a burst from a fast service)
// shows in steps of at most maxGrowthPerFrame units, one frame each, so no frame stalls.
#pragma once

#include "core/Clock.h"

#include <QString>

#include <functional>
#include <memory>

class ChatStreamingReply final {
public:
    static constexpr int frameMs = 16;
    static constexpr qsizetype maxGrowthPerFrame = 2048;

    ChatStreamingReply(std::function<void(const QString&)> render,
                       TimerSource& timers = systemTimers());

    void setText(const QString& text);
    // Makes held equal to text, where text is held or a growth of it, or a new reply. A text
    // that grew has only its new part appended: held keeps a buffer of its own, so that neither
    // it nor the caller's text copies the whole reply for every chunk of it.
    static void follow(QString& held, const QString& text);
    const QString& text() const { return text_; }
    // Shows the whole text still waiting now (the reply ended).
    void flush();
    // Another reply follows: the next text is taken whole, never as a growth of this one.
    void restart();
    // How many times the view was given a text.
    int renders() const { return renders_; }
    // A render happened in the frame still running: the next text waits for its end.
    bool frameOpen() const { return frame_ != nullptr; }

private:
    void render(bool whole);
    QString nextStep() const;
    void frameEnded();

    std::function<void(const QString&)> render_;
    TimerSource& timers_;
    QString text_;
    QString shown_;
    bool pending_ = false;
    std::unique_ptr<TimerHandle> frame_;
    int renders_ = 0;
};
