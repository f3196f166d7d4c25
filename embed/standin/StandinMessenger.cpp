/*
 * Carries messages between the host's and the application's ends through the postbox they share,
 * so a send returns before any handler runs. A queued task finds the receiver's handler and gives
 * it a reply handle; responding with that handle queues the answer back to the sender's reply
 * callback. The application reaches these functions through the table at the end.
 */
#include "Standin.h"

#include <utility>

void EmbedMessenger::deliver(const std::string& channel, std::vector<std::uint8_t> message,
                             std::function<void(std::vector<std::uint8_t>)> onReply) {
    EmbedMessenger* receiver = peer;
    standin::Postbox* box = postbox;
    box->post(
        [receiver, box, channel, message = std::move(message), onReply = std::move(onReply)]() {
            // The answer travels back through the queue as well.
            auto answer = [box, onReply](std::vector<std::uint8_t> reply) {
                if (onReply) {
                    box->post([onReply, reply = std::move(reply)]() { onReply(reply); });
                }
            };
            // The lookup happens when the task runs, so a handler installed after the send can
            // still receive the message.
            const auto found = receiver->handlers.find(channel);
            if (found == receiver->handlers.end()) {
                answer({});
                return;
            }
            // The handler owns this handle until it responds, even when the sender wants no reply;
            // the response deletes it, so each handle takes one answer.
            auto* handle = new EmbedReplyHandle{std::move(answer)};
            found->second.callback(receiver, channel.c_str(), message.data(), message.size(),
                                   handle, found->second.userData);
        });
}

extern "C" {

bool EmbedMessengerSend(EmbedMessengerRef messenger, const char* channel, const uint8_t* data,
                        size_t size) {
    if (messenger == nullptr || channel == nullptr) {
        return false;
    }
    // The bytes are copied, so the caller may reuse its buffer at once.
    messenger->deliver(channel, std::vector<std::uint8_t>(data, data + size), nullptr);
    return true;
}

bool EmbedMessengerSendWithReply(EmbedMessengerRef messenger, const char* channel,
                                 const uint8_t* data, size_t size, EmbedReplyCallback reply,
                                 void* user_data) {
    if (messenger == nullptr || channel == nullptr) {
        return false;
    }
    std::function<void(std::vector<std::uint8_t>)> onReply;
    if (reply != nullptr) {
        onReply = [reply, user_data](const std::vector<std::uint8_t>& bytes) {
            reply(bytes.data(), bytes.size(), user_data);
        };
    }
    messenger->deliver(channel, std::vector<std::uint8_t>(data, data + size), std::move(onReply));
    return true;
}

void EmbedMessengerSetHandler(EmbedMessengerRef messenger, const char* channel,
                              EmbedMessageCallback handler, void* user_data) {
    if (messenger == nullptr || channel == nullptr) {
        return;
    }
    // Null removes the handler, and later messages on the channel get the empty answer.
    if (handler == nullptr) {
        messenger->handlers.erase(channel);
    } else {
        messenger->handlers[channel] = {handler, user_data};
    }
}

void EmbedMessengerSendResponse(EmbedMessengerRef, EmbedReplyHandleRef reply, const uint8_t* data,
                                size_t size) {
    if (reply == nullptr) {
        return;
    }
    // Takes ownership, so the handle is freed on return and must not be used again.
    const std::unique_ptr<EmbedReplyHandle> answered(reply);
    answered->answer(std::vector<std::uint8_t>(data, data + size));
}

} // extern "C"

const EmbedMessengerApi standinMessengerApi{sizeof(EmbedMessengerApi), EmbedMessengerSend,
                                            EmbedMessengerSendWithReply, EmbedMessengerSetHandler,
                                            EmbedMessengerSendResponse};
