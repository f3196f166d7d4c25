#include "chat/widgets/DesktopChatKeyboard.h"

#include "chat/ChatHost.h"
#include "chat/widgets/ComposerTextField.h"
#include "ui/AppRoutes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

DesktopChatKeyboard::DesktopChatKeyboard(QWidget* screen, ComposerTextField* composer,
                                         DesktopChatKeyboardParts parts)
    : QObject(screen)
    , screen_(screen)
    , composer_(composer)
    , parts_(std::move(parts)) {
    QCoreApplication::instance()->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &DesktopChatKeyboard::focusMoved);
}

DesktopChatKeyboard::~DesktopChatKeyboard() {
    QCoreApplication::instance()->removeEventFilter(this);
}

bool DesktopChatKeyboard::reachesScreen(const QObject* receiver) const {
    // A disabled screen (behind the start-up gate) takes no input.
    if (!receiver->isWidgetType() || !screen_->isEnabled()) {
        return false;
    }
    const auto* widget = static_cast<const QWidget*>(receiver);
    if (widget == screen_ || screen_->isAncestorOf(widget)) {
        return true;
    }
    // With the focus nowhere the window itself gets the keys; they are the screen's unless a
    // dialog or menu lies over it.
    return widget == screen_->window() && QApplication::focusWidget() == nullptr &&
           !parts_.host.pageAboveMain();
}

bool DesktopChatKeyboard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !reachesScreen(watched)) {
        return false;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    const DesktopKeyPress press{key->key(), key->modifiers(), key->isAutoRepeat()};
    DesktopKeyContext context;
    context.composerFocused = composer_ != nullptr && composer_->hasFocus();
    context.composing = composer_ != nullptr && composer_->composing();
    context.pageAboveScreen = parts_.host.pageAboveMain();
    context.pageAboveChat = parts_.host.pageAboveChat();
    context.voiceMode = parts_.voiceMode && parts_.voiceMode();
    const DesktopKeyOutcome outcome = desktopKeyOutcome(press, context);
    if (outcome.command) {
        run(*outcome.command);
    }
    return outcome.consumed;
}

void DesktopChatKeyboard::run(DesktopCommand command) {
    switch (command) {
    case DesktopCommand::newTopic:
        if (parts_.onNewTopic) {
            parts_.onNewTopic();
        }
        // A new chat is there to be written in, unless a page came first (no service yet).
        if (!parts_.host.pageAboveChat()) {
            parts_.host.moveFocus(ChatFocusTarget::composer);
        }
        return;
    case DesktopCommand::settings:
        if (parts_.onSettings) {
            parts_.onSettings();
        }
        return;
    case DesktopCommand::focusComposer:
        // The composer lies under a page of the detail area: the chat page comes back first.
        if (parts_.host.pageAboveChat()) {
            parts_.host.showDesktopChat();
        }
        parts_.host.moveFocus(ChatFocusTarget::composer);
        return;
    case DesktopCommand::send:
        if (parts_.onSend) {
            parts_.onSend();
        }
        return;
    }
}

void DesktopChatKeyboard::focusMoved(QWidget* old, QWidget* now) {
    if (now != nullptr || old == nullptr || old->window() != screen_->window()) {
        return;
    }
    for (QWidget* widget = old; widget != nullptr; widget = widget->parentWidget()) {
        if (qobject_cast<InWindowOverlay*>(widget) != nullptr) {
            // The dialog's choice may open a page or another dialog first: look once it ran.
            QMetaObject::invokeMethod(
                this, [this] { focusComposerIfNowhere(); }, Qt::QueuedConnection);
            return;
        }
    }
}

void DesktopChatKeyboard::focusComposerIfNowhere() {
    if (QApplication::focusWidget() == nullptr && screen_->isVisible() && screen_->isEnabled() &&
        !parts_.host.pageAboveChat()) {
        parts_.host.moveFocus(ChatFocusTarget::composer);
    }
}
