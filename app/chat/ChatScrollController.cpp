/*
 * Decides, from scroll notifications and position changes, whether the list sticks to its end and
 * whether the return button shows. User scrolling suspends following, and endUserScrolling()
 * resumes it if the list rests near the end. Jumps to the end run as a chain of delayed settle()
 * steps, each carrying the generation it was started with; raising generation_ cancels a chain
 * still under way.
 */
#include "chat/ChatScrollController.h"

#include <algorithm>

ChatScrollController::ChatScrollController(ChatScrollPosition& position, TimerSource& frames,
                                           QObject* parent)
    : QObject(parent)
    , position_(position)
    , frames_(frames) {}

ChatScrollController::~ChatScrollController() = default;

void ChatScrollController::afterFrame(std::unique_ptr<TimerHandle>& slot, int delayMs,
                                      std::function<void()> step) {
    // The callback first parks its own handle in firing_, so step may refill or reset the slot
    // without destroying the callable that is running. The slot is captured by reference and must
    // therefore be a member that outlives the timer.
    slot = frames_.start(delayMs, [this, &slot, step = std::move(step)] {
        firing_ = std::move(slot);
        step();
    });
}

double ChatScrollController::distanceToEnd() const {
    return std::max(0.0, position_.maxExtent() - position_.pixels());
}

void ChatScrollController::scrollToLatest(bool force) {
    if (disposed_) {
        return;
    }
    if (force) {
        wheelScrolling_ = false;
        idleTimer_.reset();
        userScrolling_ = false;
        following_ = true;
        if (showReturnToLatest_) {
            showReturnToLatest_ = false;
            emit showReturnToLatestChanged(false);
        }
    }
    // The user's position is left alone here; only the button is judged again, one frame later.
    if (!following_ || userScrolling_) {
        afterFrame(buttonTimer_, frameMs, [this] {
            if (!disposed_) {
                updateButton();
            }
        });
        return;
    }
    const quint64 generation = ++generation_;
    afterFrame(settleTimer_, frameMs, [this, generation] { settle(generation, settleAttempts); });
}

void ChatScrollController::settle(quint64 generation, int attemptsLeft) {
    if (generation != generation_ || !following_ || userScrolling_) {
        return;
    }
    if (!position_.hasPosition()) {
        return;
    }
    // The first pass jumps even when already at the end; later ones stop once within 1 pixel. If a
    // jump to 1000 is followed by layout growing the extent to 1300, the next pass sees 300 left
    // and jumps again. Five jumps are the limit.
    if (attemptsLeft < settleAttempts && distanceToEnd() <= 1) {
        updateButton();
        return;
    }
    position_.jumpTo(position_.maxExtent());
    updateButton();
    if (--attemptsLeft > 0) {
        afterFrame(settleTimer_, frameMs,
                   [this, generation, attemptsLeft] { settle(generation, attemptsLeft); });
    }
}

void ChatScrollController::updateButton() {
    const bool shown = position_.hasPosition() && distanceToEnd() > buttonDistance;
    if (shown != showReturnToLatest_) {
        showReturnToLatest_ = shown;
        emit showReturnToLatestChanged(shown);
    }
}

void ChatScrollController::onPositionChanged() {
    if (!disposed_) {
        updateButton();
    }
}

bool ChatScrollController::onScrollNotification(const ChatScrollNotification& notification) {
    if (disposed_ || notification.depth != 0) {
        return false;
    }
    switch (notification.event) {
    case ChatScrollEvent::dragStart:
    case ChatScrollEvent::dragUpdate:
        wheelScrolling_ = false;
        idleTimer_.reset();
        userScrolling_ = true;
        following_ = false;
        ++generation_;
        break;
    case ChatScrollEvent::dragEnd:
        // A wheel episode is not ended by dragEnd; its idle timer does that.
        if (userScrolling_ && !wheelScrolling_) {
            endUserScrolling();
        }
        break;
    case ChatScrollEvent::userMove:
        // Moving along the end while following keeps following; anything else counts as a
        // drag until it rests.
        if (following_ && !userScrolling_ && distanceToEnd() <= 1) {
            break;
        }
        if (userScrolling_ && !wheelScrolling_) {
            break; // a drag runs; its end decides
        }
        wheelScrolling_ = true;
        userScrolling_ = true;
        following_ = false;
        ++generation_;
        // Another move replaces the timer, so the 150 ms count from the last one.
        afterFrame(idleTimer_, idleMs, [this] {
            wheelScrolling_ = false;
            endUserScrolling();
        });
        break;
    case ChatScrollEvent::other:
        break;
    }
    return false;
}

void ChatScrollController::endUserScrolling() {
    userScrolling_ = false;
    // Resting 20 pixels from the end resumes following, 21 does not. At 100 pixels the list
    // neither follows nor shows the button, which needs more than 160.
    following_ = position_.hasPosition() && distanceToEnd() <= resumeDistance;
    if (following_) {
        scrollToLatest(false);
    }
}

void ChatScrollController::stopFollowing() {
    wheelScrolling_ = false;
    idleTimer_.reset();
    userScrolling_ = false;
    following_ = false;
    ++generation_;
}

void ChatScrollController::dispose() {
    disposed_ = true;
    ++generation_;
    // firing_ is left alone, since it may hold the handle of a callback still running.
    settleTimer_.reset();
    buttonTimer_.reset();
    idleTimer_.reset();
}
