// The host's two channels to the application: it sends the File menu's commands on
// "orvalis/desktop_menu" and serves "setHtml" on the clipboard channel.
#pragma once

#include "embed.h"

class HostChannels final {
public:
    // Installs the clipboard handler on the messenger, which must outlive this object.
    explicit HostChannels(EmbedMessengerRef messenger);
    HostChannels(const HostChannels&) = delete;
    HostChannels& operator=(const HostChannels&) = delete;
    ~HostChannels();

    // Fire and forget with null arguments: the application's answer is not awaited, and a send
    // that fails is dropped.
    void sendMenuCommand(const char* method) noexcept;

private:
    EmbedMessengerRef messenger_;
};
