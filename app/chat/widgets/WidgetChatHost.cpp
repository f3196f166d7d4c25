#include "chat/widgets/WidgetChatHost.h"

#include "chat/ComposerFocus.h"
#include "chat/widgets/ChatDrawer.h"
#include "ui/AppRoutes.h"
#include "voice/widgets/VoiceRecordingOverlay.h"

#include <algorithm>

WidgetChatHost::WidgetChatHost(QWidget* page, ChatDrawer* drawer, ComposerFocus* focus,
                               const PageTable& pages, LinkOpener& links, Clipboard& clipboard,
                               TimerSource& timers)
    : WidgetPageHost(page, pages, links, clipboard, timers)
    , page_(page)
    , drawer_(drawer)
    , focus_(focus) {}

PageStack* WidgetChatHost::detailStack() const {
    PageStack* stack = page_ != nullptr ? PageStack::of(page_) : nullptr;
    return stack != nullptr && stack->root() == page_ ? stack : nullptr;
}

PageStack* WidgetChatHost::mainStack() const {
    if (page_ == nullptr) {
        return nullptr;
    }
    const PageStack* detail = detailStack();
    if (detail == nullptr) {
        return PageStack::of(page_);
    }
    return detail->parentWidget() != nullptr ? PageStack::of(detail->parentWidget()) : nullptr;
}

void WidgetChatHost::showDesktopChat() {
    if (PageStack* detail = detailStack()) {
        detail->popToRoot();
    }
}

bool WidgetChatHost::pageAboveMain() const {
    if (page_ == nullptr) {
        return false;
    }
    // The start-up artwork still covers the screen, which takes no input until it fades.
    if (!page_->isEnabled()) {
        return true;
    }
    if (const PageStack* stack = mainStack(); stack != nullptr && stack->depth() > 0) {
        return true;
    }
    // Alerts, action lists and menus cover the window as overlays; a closed one is hidden at
    // once and goes a moment later.
    const QList<InWindowOverlay*> overlays =
        page_->window()->findChildren<InWindowOverlay*>(Qt::FindDirectChildrenOnly);
    return std::any_of(overlays.begin(), overlays.end(),
                       [](const InWindowOverlay* overlay) { return !overlay->isHidden(); });
}

bool WidgetChatHost::pageAboveChat() const {
    const PageStack* detail = detailStack();
    return (detail != nullptr && detail->depth() > 0) || pageAboveMain();
}

void WidgetChatHost::openDrawer() {
    if (drawer_ != nullptr && !sidebarShown_) {
        drawer_->open();
    }
}

void WidgetChatHost::closeDrawer() {
    if (drawer_ != nullptr) {
        drawer_->close();
    }
}

void WidgetChatHost::moveFocus(ChatFocusTarget target) {
    if (target == ChatFocusTarget::composer) {
        if (focus_ != nullptr) {
            focus_->request();
        }
        return;
    }
    if (page_ != nullptr) {
        if (QWidget* focused = page_->focusWidget(); focused != nullptr) {
            focused->clearFocus();
        }
    }
}

void WidgetChatHost::showVoiceOverlay(VoiceOverlayValues& values) {
    hideVoiceOverlay();
    if (page_ == nullptr) {
        return;
    }
    // Over the whole window; it takes no grab, so the press keeps reaching the hold-to-talk area.
    overlay_ = new VoiceRecordingOverlay(values, page_->window());
    overlay_->show();
}

void WidgetChatHost::hideVoiceOverlay() {
    // Gone at once rather than later: an overlay waiting for the event loop would still listen
    // to every level and tick of the next recording.
    if (VoiceRecordingOverlay* shown = overlay_.data()) {
        overlay_ = nullptr;
        delete shown;
    }
}
