// The chat window's host: the widget page host (pages on the page stack around the chat page, the
// notice, alerts, the modal choice, links and the clipboard) with the chat's drawer and the
// composer's focus. On the desktop the chat page is the first page of a stack of its own, the
// detail area beside the sidebar: the chat's pages open there, and the application's stack
// around it is the main navigation. On phones the chat page sits in the application's stack.
#pragma once

#include "chat/ChatHost.h"
#include "ui/WidgetPageHost.h"
#include "voice/widgets/VoiceRecordingOverlay.h"

#include <QPointer>

class ChatDrawer;
class ComposerFocus;

class WidgetChatHost final : public WidgetPageHost, public ChatHost {
public:
    // page is the chat page; drawer and focus are its own.
    WidgetChatHost(QWidget* page, ChatDrawer* drawer, ComposerFocus* focus, const PageTable& pages,
                   LinkOpener& links, Clipboard& clipboard, TimerSource& timers);

    void showDesktopChat() override;
    bool pageAboveChat() const override;
    bool pageAboveMain() const override;
    bool sidebarShown() const override { return sidebarShown_; }
    // While the sidebar shows the chat list, the drawer stays closed.
    void setSidebarShown(bool shown) { sidebarShown_ = shown; }
    void openDrawer() override;
    void closeDrawer() override;
    void moveFocus(ChatFocusTarget target) override;
    void showVoiceOverlay(VoiceOverlayValues& values) override;
    void hideVoiceOverlay() override;
    // The overlay shown, for tests; null while none shows.
    VoiceRecordingOverlay* voiceOverlay() const { return overlay_; }

    // The stack whose first page is the chat page (the desktop detail area), and the stack of
    // the main navigation around the chat screen; none where there is none.
    PageStack* detailStack() const;
    PageStack* mainStack() const;

private:
    QPointer<QWidget> page_;
    QPointer<ChatDrawer> drawer_;
    QPointer<ComposerFocus> focus_;
    QPointer<VoiceRecordingOverlay> overlay_;
    bool sidebarShown_ = false;
};
