// The desktop chat's keys as decisions, apart from the window that receives them: the
// Control shortcuts, plain Enter in the composer and when a send may go out.
#pragma once

#include <Qt>

#include <optional>
#include <vector>

enum class DesktopCommand { newTopic, settings, focusComposer, send };

// A key press (releases never reach these rules).
struct DesktopKeyPress final {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat = false;
};

// What the window knows when the key arrives.
struct DesktopKeyContext final {
    bool composerFocused = false;
    // An input-method composition (preedit) is open in the composer.
    bool composing = false;
    // A dialog or page lies above the whole chat screen.
    bool pageAboveScreen = false;
    // A page lies above the chat page in the detail area.
    bool pageAboveChat = false;
    bool voiceMode = false;
};

struct DesktopKeyOutcome final {
    // The command to run; a refused send gives none.
    std::optional<DesktopCommand> command;
    // The key goes no further (the composer inserts no line break).
    bool consumed = false;

    friend bool operator==(const DesktopKeyOutcome&, const DesktopKeyOutcome&) = default;
};

struct DesktopShortcut final {
    QKeyCombination keys;
    DesktopCommand command;
};

// The key with Control held (Command on macOS, where Qt maps it so).
QKeyCombination desktopCommandActivator(Qt::Key key);
// Ctrl+N, Ctrl+comma, Ctrl+L and Ctrl+Enter (main and keypad Enter).
const std::vector<DesktopShortcut>& desktopShortcuts();
// A send may go out: nothing covers the screen or the chat page and voice mode is off.
bool desktopSendAllowed(const DesktopKeyContext& context);
// The shortcuts first, then plain Enter in the composer; anything else passes through.
DesktopKeyOutcome desktopKeyOutcome(const DesktopKeyPress& press, const DesktopKeyContext& context);
