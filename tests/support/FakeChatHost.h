// A chat host that records what the chat controller asked of its window, on top of the page
// host's records and script.
#pragma once

#include "chat/ChatHost.h"
#include "support/FakePageHost.h"

#include <vector>

class FakeChatHost final : public FakePageHost, public ChatHost {
public:
    void showDesktopChat() override { ++desktopChatReturns; }
    bool pageAboveChat() const override { return pageAboveChatNow; }
    bool pageAboveMain() const override { return pageAboveMainNow; }
    bool sidebarShown() const override { return sidebarShownNow; }
    void openDrawer() override { ++drawerOpens; }
    void closeDrawer() override { ++drawerCloses; }
    void moveFocus(ChatFocusTarget target) override { focusMoves.push_back(target); }
    void showVoiceOverlay(VoiceOverlayValues& values) override {
        ++overlayShows;
        overlay = &values;
    }
    void hideVoiceOverlay() override {
        ++overlayHides;
        overlay = nullptr;
    }

    // Records.
    int desktopChatReturns = 0;
    int drawerOpens = 0;
    int drawerCloses = 0;
    std::vector<ChatFocusTarget> focusMoves;
    int overlayShows = 0;
    int overlayHides = 0;
    // The values of the overlay shown; null while none shows.
    VoiceOverlayValues* overlay = nullptr;
    // Script.
    bool pageAboveChatNow = false;
    bool pageAboveMainNow = false;
    bool sidebarShownNow = false;
};
