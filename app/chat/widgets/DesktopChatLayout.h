// The desktop chat screen in two panes: the chat list as a sidebar 280 wide on the left, a
// divider, and the detail area, a page stack of its own whose first page is the chat page, so
// that the pages the chat opens show beside the sidebar. The sidebar shows while the window is
// at least 900 wide, decided anew on every resize; narrower, the chat page offers its menu
// button and drawer instead. The screen's keys are bound here too.
#pragma once

#include <QWidget>

class ChatPage;
class Clock;
class PageStack;
class TimerSource;

class DesktopChatLayout final : public QWidget {
    Q_OBJECT
public:
    // Takes page as the detail area's first page. The clock and the timers, which drive the
    // sidebar's change of colour, must outlive the layout.
    DesktopChatLayout(ChatPage* page, const Clock& clock, TimerSource& timers,
                      QWidget* parent = nullptr);

    bool sidebarVisible() const { return sidebarVisible_; }
    ChatPage* page() const { return page_; }
    QWidget* sidebar() const { return sidebar_; }
    QWidget* divider() const { return divider_; }
    // The detail area ("desktop-chat-content") and its page stack.
    QWidget* content() const { return content_; }
    PageStack* pages() const { return pages_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showSidebar(bool shown);

    ChatPage* page_;
    QWidget* sidebar_;
    QWidget* divider_;
    QWidget* content_;
    PageStack* pages_;
    bool sidebarVisible_ = false;
};
