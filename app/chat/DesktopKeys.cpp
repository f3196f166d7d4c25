#include "chat/DesktopKeys.h"

namespace {

// Qt marks keypad keys with their own modifier; it is no modifier the user holds.
Qt::KeyboardModifiers heldModifiers(Qt::KeyboardModifiers modifiers) {
    return modifiers & ~Qt::KeypadModifier;
}

bool isEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

std::optional<DesktopCommand> shortcutOf(const DesktopKeyPress& press) {
    const QKeyCombination pressed(heldModifiers(press.modifiers), Qt::Key(press.key));
    for (const DesktopShortcut& shortcut : desktopShortcuts()) {
        if (shortcut.keys == pressed) {
            return shortcut.command;
        }
    }
    return std::nullopt;
}

DesktopKeyOutcome sendOutcome(const DesktopKeyContext& context) {
    return {desktopSendAllowed(context) ? std::optional(DesktopCommand::send) : std::nullopt, true};
}

} // namespace

QKeyCombination desktopCommandActivator(Qt::Key key) {
    return QKeyCombination(Qt::ControlModifier, key);
}

const std::vector<DesktopShortcut>& desktopShortcuts() {
    static const std::vector<DesktopShortcut> shortcuts{
        {desktopCommandActivator(Qt::Key_N), DesktopCommand::newTopic},
        {desktopCommandActivator(Qt::Key_Comma), DesktopCommand::settings},
        {desktopCommandActivator(Qt::Key_L), DesktopCommand::focusComposer},
        {desktopCommandActivator(Qt::Key_Return), DesktopCommand::send},
        {desktopCommandActivator(Qt::Key_Enter), DesktopCommand::send},
    };
    return shortcuts;
}

bool desktopSendAllowed(const DesktopKeyContext& context) {
    return !context.pageAboveScreen && !context.pageAboveChat && !context.voiceMode;
}

DesktopKeyOutcome desktopKeyOutcome(const DesktopKeyPress& press,
                                    const DesktopKeyContext& context) {
    if (const std::optional<DesktopCommand> command = shortcutOf(press)) {
        if (*command != DesktopCommand::send) {
            return {command, true};
        }
        // Enter confirms an open composition; a page in the detail area keeps the key for its
        // own fields; a held Ctrl+Enter sends once.
        if (context.composing || context.pageAboveChat) {
            return {};
        }
        return press.autoRepeat ? DesktopKeyOutcome{std::nullopt, true} : sendOutcome(context);
    }
    const bool plainEnter = isEnter(press.key) && heldModifiers(press.modifiers) == Qt::NoModifier;
    if (!plainEnter || !context.composerFocused || context.composing) {
        return {};
    }
    // A held Enter sends once and then fills the composer with nothing.
    if (press.autoRepeat) {
        return {std::nullopt, true};
    }
    return sendOutcome(context);
}
