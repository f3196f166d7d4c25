/*
 * Checks how a key press and its context turn into a command and a flag that says whether the key
 * is consumed. The tables of KeyCase rows go through expectOutcomes, which calls desktopKeyOutcome
 * and compares command and flag separately, because a key can be swallowed without giving a
 * command. Contexts start from their defaults, and inComposer and with change just the fields a
 * row is about. Rows share no state, so they can be added or moved freely; the last test alone
 * fixes an order, that of the shortcut table.
 */
#include "chat/DesktopKeys.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Turns the optional into text, so that "no command" compares like any other value. An enumerator
// without a case here falls through to the empty string, which differs from "none" and so cannot
// pass for a missing command.
QString commandName(const std::optional<DesktopCommand>& command) {
    if (!command) {
        return QStringLiteral("none");
    }
    switch (*command) {
    case DesktopCommand::newTopic:
        return QStringLiteral("newTopic");
    case DesktopCommand::settings:
        return QStringLiteral("settings");
    case DesktopCommand::focusComposer:
        return QStringLiteral("focusComposer");
    case DesktopCommand::send:
        return QStringLiteral("send");
    }
    return {};
}

DesktopKeyContext inComposer() {
    DesktopKeyContext context;
    context.composerFocused = true;
    return context;
}

struct KeyCase {
    const char* name;
    DesktopKeyPress press;
    DesktopKeyContext context;
    std::optional<DesktopCommand> command;
    bool consumed;
};

// The checks are non-fatal, so one bad row does not hide those after it. The row's name is
// streamed into the message because all rows fail at the same source line.
void expectOutcomes(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        const DesktopKeyOutcome outcome = desktopKeyOutcome(c.press, c.context);
        EXPECT_EQ(commandName(outcome.command), commandName(c.command)) << c.name;
        EXPECT_EQ(outcome.consumed, c.consumed) << c.name;
    }
}

// Sets one extra flag, chosen by a pointer to member, on top of the focus. The flag is written
// last: with(&DesktopKeyContext::pageAboveChat, false) gives an unfocused composer and a page
// above the chat, with the other fields at their defaults.
DesktopKeyContext with(bool DesktopKeyContext::*flag, bool composerFocused = true) {
    DesktopKeyContext context;
    context.composerFocused = composerFocused;
    context.*flag = true;
    return context;
}

constexpr auto send = DesktopCommand::send;

} // namespace

// Consumed without a command means: no send and no line break. Passed through (not consumed)
// means the composer inserts its line break or confirms its composition.
TEST(DesktopKeys, EnterInTheComposerSendsOnceAndLeavesLineBreaksToShift) {
    // A default-constructed QFlags holds no flag, so this stands for a bare key.
    const Qt::KeyboardModifiers none;
    // Qt reports keypad keys with this modifier set. The keypad rows therefore fail if the mapping
    // compares modifiers without allowing for it.
    const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
    // The third member of a press marks auto-repeat. A held Enter is consumed without a command,
    // so it neither sends again nor adds line breaks, while a held Shift+Enter still passes
    // through. An open preedit outranks even Ctrl+Enter, as the input method needs the key.
    expectOutcomes({
        {"Enter", {Qt::Key_Return, none}, inComposer(), send, true},
        {"Shift+Enter", {Qt::Key_Return, Qt::ShiftModifier}, inComposer(), std::nullopt, false},
        {"Ctrl+Enter", {Qt::Key_Return, Qt::ControlModifier}, inComposer(), send, true},
        {"keypad Enter", {Qt::Key_Enter, keypad}, inComposer(), send, true},
        {"Ctrl+keypad Enter",
         {Qt::Key_Enter, Qt::ControlModifier | keypad},
         inComposer(),
         send,
         true},
        {"Enter with the preedit open",
         {Qt::Key_Return, none},
         with(&DesktopKeyContext::composing),
         std::nullopt,
         false},
        {"Ctrl+Enter with the preedit open",
         {Qt::Key_Return, Qt::ControlModifier},
         with(&DesktopKeyContext::composing),
         std::nullopt,
         false},
        {"auto-repeated Enter", {Qt::Key_Return, none, true}, inComposer(), std::nullopt, true},
        {"auto-repeated keypad Enter",
         {Qt::Key_Enter, keypad, true},
         inComposer(),
         std::nullopt,
         true},
        {"auto-repeated Ctrl+Enter",
         {Qt::Key_Return, Qt::ControlModifier, true},
         inComposer(),
         std::nullopt,
         true},
        {"auto-repeated Shift+Enter",
         {Qt::Key_Return, Qt::ShiftModifier, true},
         inComposer(),
         std::nullopt,
         false},
        {"Alt+Enter", {Qt::Key_Return, Qt::AltModifier}, inComposer(), std::nullopt, false},
        {"Meta+Enter", {Qt::Key_Return, Qt::MetaModifier}, inComposer(), std::nullopt, false},
        {"Ctrl+Shift+Enter",
         {Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier},
         inComposer(),
         std::nullopt,
         false},
        {"Enter outside the composer",
         {Qt::Key_Return, none},
         DesktopKeyContext{},
         std::nullopt,
         false},
        {"a letter", {Qt::Key_A, none}, inComposer(), std::nullopt, false},
    });
}

TEST(DesktopKeys, ASendIsRefusedUnderAPageAndInVoiceMode) {
    const Qt::KeyboardModifiers none;
    // In these rows the composer has the focus, so a refused Enter must still be consumed; passed
    // through, it would put a line break into the draft.
    expectOutcomes({
        {"Enter under a dialog",
         {Qt::Key_Return, none},
         with(&DesktopKeyContext::pageAboveScreen),
         std::nullopt,
         true},
        {"Enter under a settings page",
         {Qt::Key_Return, none},
         with(&DesktopKeyContext::pageAboveChat),
         std::nullopt,
         true},
        {"Enter in voice mode",
         {Qt::Key_Return, none},
         with(&DesktopKeyContext::voiceMode),
         std::nullopt,
         true},
        {"Ctrl+Enter in voice mode",
         {Qt::Key_Return, Qt::ControlModifier},
         with(&DesktopKeyContext::voiceMode),
         std::nullopt,
         true},
    });
    // The page in the detail area keeps the key for its own fields.
    expectOutcomes({{"Ctrl+Enter under a settings page",
                     {Qt::Key_Return, Qt::ControlModifier},
                     with(&DesktopKeyContext::pageAboveChat, false),
                     std::nullopt,
                     false}});
    // The counterpart to the refusals: with focus and no blocking flag, sending is allowed.
    EXPECT_TRUE(desktopSendAllowed(inComposer()));
}

TEST(DesktopKeys, TheShortcutsActWhereverTheFocusIs) {
    // Each row runs with and without focus and must give the same result. That holds for
    // Ctrl+Enter too, although a bare Enter outside the composer does nothing.
    for (const bool focused : {true, false}) {
        DesktopKeyContext context;
        context.composerFocused = focused;
        expectOutcomes({
            {"Ctrl+N", {Qt::Key_N, Qt::ControlModifier}, context, DesktopCommand::newTopic, true},
            {"Ctrl+comma",
             {Qt::Key_Comma, Qt::ControlModifier},
             context,
             DesktopCommand::settings,
             true},
            {"Ctrl+L",
             {Qt::Key_L, Qt::ControlModifier},
             context,
             DesktopCommand::focusComposer,
             true},
            {"Ctrl+Enter", {Qt::Key_Return, Qt::ControlModifier}, context, send, true},
            {"Ctrl+Shift+N",
             {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier},
             context,
             std::nullopt,
             false},
            {"Alt+N", {Qt::Key_N, Qt::AltModifier}, context, std::nullopt, false},
            {"N", {Qt::Key_N, Qt::NoModifier}, context, std::nullopt, false},
        });
    }
    // A settings page in the detail area does not stop the new chat or the settings.
    expectOutcomes({{"Ctrl+N under a settings page",
                     {Qt::Key_N, Qt::ControlModifier},
                     with(&DesktopKeyContext::pageAboveChat, false),
                     DesktopCommand::newTopic,
                     true}});
}

TEST(DesktopKeys, TheActivatorHoldsControlAndTheTableBindsEachCommand) {
    EXPECT_EQ(desktopCommandActivator(Qt::Key_N), QKeyCombination(Qt::ControlModifier, Qt::Key_N));
    QStringList bound;
    for (const DesktopShortcut& shortcut : desktopShortcuts()) {
        // Equality rather than a bit test: a shortcut with Ctrl+Shift would fail here.
        EXPECT_EQ(shortcut.keys.keyboardModifiers(), Qt::ControlModifier);
        bound << commandName(shortcut.command);
    }
    // Compares the whole table in order, so a new, missing or moved shortcut fails. Two of its
    // rows give the send command.
    EXPECT_EQ(bound, QStringList({"newTopic", "settings", "focusComposer", "send", "send"}));
}
