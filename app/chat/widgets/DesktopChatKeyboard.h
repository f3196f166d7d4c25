// The desktop chat's keys on real key presses: Ctrl+N, Ctrl+comma, Ctrl+L and Ctrl+Enter from
// wherever the focus is in the chat screen, and plain Enter in the composer, as
// desktopKeyOutcome decides them. It watches the application's key presses, because a shortcut
// must act whichever child of the screen has the focus and before a text field takes the key;
// presses that reach neither the screen nor its window with nothing focused pass untouched, so
// dialogs over the window keep their keys. A dialog over the window that closes and leaves the
// keyboard nowhere hands it to the composer while the chat page shows.
#pragma once

#include "chat/DesktopKeys.h"

#include <QObject>
#include <QPointer>

#include <functional>

class ChatHost;
class ComposerTextField;
class QWidget;

struct DesktopChatKeyboardParts {
    // Whether pages or dialogs lie above the screen or the chat page; Ctrl+L focuses the
    // composer through it.
    ChatHost& host;
    std::function<bool()> voiceMode;
    std::function<void()> onSend;
    std::function<void()> onNewTopic;
    std::function<void()> onSettings;
};

class DesktopChatKeyboard final : public QObject {
    Q_OBJECT
public:
    // Binds the keys for screen (its parent) until either goes; composer is the composer's
    // field, whose focus and open composition decide plain Enter.
    DesktopChatKeyboard(QWidget* screen, ComposerTextField* composer,
                        DesktopChatKeyboardParts parts);
    ~DesktopChatKeyboard() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool reachesScreen(const QObject* receiver) const;
    void run(DesktopCommand command);
    void focusMoved(QWidget* old, QWidget* now);
    void focusComposerIfNowhere();

    QWidget* screen_;
    QPointer<ComposerTextField> composer_;
    DesktopChatKeyboardParts parts_;
};
