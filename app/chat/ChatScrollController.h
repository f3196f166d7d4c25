// Keeps the message list at its end while a reply grows, unless the user scrolls away; then it
// offers the return-to-latest button. It works over a small interface to the list's scroll
// position and a frame timer, so it runs without a window.
#pragma once

#include "core/Clock.h"

#include <QObject>

#include <memory>

// The list's scroll position, in logical pixels from the top.
class ChatScrollPosition {
public:
    virtual ~ChatScrollPosition() = default;
    // False until the list has laid out once.
    virtual bool hasPosition() const = 0;
    virtual double pixels() const = 0;
    virtual double maxExtent() const = 0;
    // Moves without animation.
    virtual void jumpTo(double pixels) = 0;
};

// What the list reports of its scrolling.
enum class ChatScrollEvent {
    dragStart,  // the user took hold of the list (or its scroll bar)
    dragUpdate, // and moves it
    dragEnd,    // and let go
    userMove,   // a wheel turn, a paging key or a scroll-bar click moved the list
    other,      // a jump or an animation; changes nothing here
};

struct ChatScrollNotification {
    ChatScrollEvent event = ChatScrollEvent::other;
    // 0 for the list itself, more for scrollable content nested in it.
    int depth = 0;
};

class ChatScrollController final : public QObject {
    Q_OBJECT
public:
    static constexpr double buttonDistance = 160;
    static constexpr double resumeDistance = 20;
    static constexpr int settleAttempts = 5;
    static constexpr int frameMs = 16;
    // How long wheel or key scrolling rests before the resume rule decides.
    static constexpr int idleMs = 150;

    ChatScrollController(ChatScrollPosition& position, TimerSource& frames,
                         QObject* parent = nullptr);
    ~ChatScrollController() override;

    // Without force only while following and no drag runs.
    void scrollToLatest(bool force = false);
    void stopFollowing();
    // Always false, so that the notification travels on.
    bool onScrollNotification(const ChatScrollNotification& notification);
    // The position or the extent changed.
    void onPositionChanged();
    void dispose();

    bool showReturnToLatest() const { return showReturnToLatest_; }
    bool following() const { return following_; }
    bool userScrolling() const { return userScrolling_; }
    quint64 generation() const { return generation_; }
    bool disposed() const { return disposed_; }

signals:
    void showReturnToLatestChanged(bool shown);

private:
    void updateButton();
    void settle(quint64 generation, int attemptsLeft);
    // Runs step after the next frame in slot, replacing what slot held.
    void afterFrame(std::unique_ptr<TimerHandle>& slot, int delayMs, std::function<void()> step);
    double distanceToEnd() const;
    void endUserScrolling();

    ChatScrollPosition& position_;
    TimerSource& frames_;
    bool showReturnToLatest_ = false;
    bool following_ = true;
    bool userScrolling_ = false;
    quint64 generation_ = 0;
    bool disposed_ = false;
    // A wheel or key episode runs (it ends after idleMs of rest).
    bool wheelScrolling_ = false;
    std::unique_ptr<TimerHandle> settleTimer_;
    std::unique_ptr<TimerHandle> buttonTimer_;
    std::unique_ptr<TimerHandle> idleTimer_;
    // The handle whose callback runs: a callback may not destroy its own handle.
    std::unique_ptr<TimerHandle> firing_;
};
