// The desktop host's File menu: "newConversation" starts a new chat and "settings" opens the
// settings, both only while nothing lies above the main page; pages in the detail area are
// closed first. Anything else is ignored, and the host gets no answer worth reading.
#pragma once

#include "core/MethodChannel.h"

#include <memory>

class ChatHomeState;

class DesktopMenuChannel final {
public:
    static inline const QString channelName = QStringLiteral("orvalis/desktop_menu");

    // Handles the channel until destroyed; the screen may go first.
    DesktopMenuChannel(BinaryMessenger& messenger, std::weak_ptr<ChatHomeState> state);

private:
    MethodChannel channel_;
};
