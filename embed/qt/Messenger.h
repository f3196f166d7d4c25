// One messenger pair joins the host and the application: what one end sends reaches the
// handler that the other end installed for that channel.
#pragma once

#include "embed.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct EmbedReplyHandle {
    std::function<void(std::vector<uint8_t>)> answer;
};

struct EmbedMessenger {
    struct Handler {
        EmbedMessageCallback callback = nullptr;
        void* userData = nullptr;
    };

    EmbedMessenger* peer = nullptr;
    std::map<std::string, Handler> handlers;
    // Deliveries are queued on this object, so none arrives after the pair is gone.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();

    // Queues the message for the peer's handler; an absent handler answers "not implemented".
    void deliver(const std::string& channel, std::vector<uint8_t> message,
                 std::function<void(std::vector<uint8_t>)> onReply);
};

class MessengerPair final {
public:
    MessengerPair();
    MessengerPair(const MessengerPair&) = delete;
    MessengerPair& operator=(const MessengerPair&) = delete;

    EmbedMessenger* hostEnd() { return &host_; }
    EmbedMessenger* appEnd() { return &app_; }

    static const EmbedMessengerApi* api();

private:
    EmbedMessenger host_;
    EmbedMessenger app_;
};
