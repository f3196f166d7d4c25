/*
 * Turns the calls of the host's menu into actions of the chat screen. The handler maps a call to a
 * command with menuCommandOf(), runs it through runMenuCommand() and gives the same empty answer
 * whether or not the call was known. It holds the screen's state weakly, so the channel does not
 * keep the screen alive between commands.
 */
#include "chat/DesktopMenuChannel.h"

#include "chat/ChatHomeState.h"
#include "chat/ChatHost.h"
#include "core/Launch.h"
#include "core/Logging.h"

namespace {

enum class MenuCommand { newTopic, settings };

// The host sends both without arguments; a call carrying any is not one of its.
std::optional<MenuCommand> menuCommandOf(const QString& method, const Json& arguments) {
    if (!arguments.is_null()) {
        return std::nullopt;
    }
    if (method == QLatin1String("newConversation")) {
        return MenuCommand::newTopic;
    }
    if (method == QLatin1String("settings")) {
        return MenuCommand::settings;
    }
    return std::nullopt;
}

void runMenuCommand(const std::weak_ptr<ChatHomeState>& weak, MenuCommand command) {
    const std::shared_ptr<ChatHomeState> state = weak.lock();
    // A call can come after the screen has ended or while a page covers the main one; the command
    // is then dropped, not kept for later.
    if (!state || !state->alive() || state->deps().host.pageAboveMain()) {
        return;
    }
    state->deps().host.showDesktopChat();
    // The coroutine holds the shared pointer, so the state lives through the awaits even if its
    // owner lets go of it.
    launch(logChat, "desktop menu", [state, command]() -> QCoro::Task<> {
        if (command == MenuCommand::newTopic) {
            auto starting = state->newTopic();
            co_await std::move(starting);
        } else {
            auto opening = state->openSettings();
            co_await std::move(opening);
        }
    });
}

// The host reads no answer; every call gets the empty one.
QCoro::Task<MethodResponse> noAnswer() {
    co_return MethodResponse::success();
}

} // namespace

DesktopMenuChannel::DesktopMenuChannel(BinaryMessenger& messenger,
                                       std::weak_ptr<ChatHomeState> state)
    : channel_(messenger, channelName) {
    channel_.setMethodCallHandler(
        [state = std::move(state)](const QString& method, const Json& arguments) {
            if (const std::optional<MenuCommand> command = menuCommandOf(method, arguments)) {
                runMenuCommand(state, *command);
            }
            return noAnswer();
        });
}
