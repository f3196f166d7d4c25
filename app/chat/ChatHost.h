// What the chat controller asks of its window besides what every page host offers: pages opened
// with the desktop detail area returned to the chat first, that return on its own, whether a
// page lies above the chat or the main page, the chat list drawer, the keyboard focus and
// the hold-to-talk overlay. Its
// notice is the snack bar, its confirmation the alert, its modal choice the action list.
#pragma once

#include "core/PageHost.h"

class VoiceOverlayValues;

#include <utility>

enum class ChatFocusTarget { none, composer };

class ChatHost : public virtual PageHost {
public:
    // Returns the desktop detail area to the chat page, then opens the page (the composer loses
    // its focus on the way, as any page opened over the chat takes it).
    template <typename Request>
    QCoro::Task<std::optional<typename Request::Result>> openResettingToChat(Request request) {
        moveFocus(ChatFocusTarget::none);
        showDesktopChat();
        auto opening = open(std::move(request));
        co_return co_await std::move(opening);
    }

    // Desktop: pops the detail area back to the chat page. Phones: nothing.
    virtual void showDesktopChat() = 0;
    // A page or dialog lies above the chat page (pages in the desktop detail area count).
    virtual bool pageAboveChat() const = 0;
    // Something lies above the main page in the top-level navigation (the detail area does
    // not count).
    virtual bool pageAboveMain() const = 0;
    // The chat list shows as the desktop sidebar (no drawer is needed to reach it).
    virtual bool sidebarShown() const = 0;
    virtual void openDrawer() = 0;
    virtual void closeDrawer() = 0;
    virtual void moveFocus(ChatFocusTarget target) = 0;
    // Hold-to-talk's overlay over the whole window, showing values (which outlive it); one at a
    // time, so a previous one goes first.
    virtual void showVoiceOverlay(VoiceOverlayValues& values) = 0;
    virtual void hideVoiceOverlay() = 0;
};
