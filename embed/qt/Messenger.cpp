/*
 * Carries messages between the host and the application, two linked ends in one process. A send
 * copies the bytes and queues a call on the peer's context object, so the handler runs later from
 * the event loop and not inside the send. The handler gets a reply handle, and answering it queues
 * the reply back to the sender in the same way. The exported functions and the table given to the
 * application lead to the same helpers, so both sides follow the same rules.
 */
#include "Messenger.h"

#include <QMetaObject>

// The receiver is captured as a plain pointer. That relies on the call being bound to its context
// object: Qt discards a queued call whose object is destroyed first.
void EmbedMessenger::deliver(const std::string& channel, std::vector<uint8_t> message,
                             std::function<void(std::vector<uint8_t>)> onReply) {
    QPointer<QObject> senderContext = context.get();
    EmbedMessenger* receiver = peer;
    QMetaObject::invokeMethod(
        receiver->context.get(),
        [receiver, senderContext, channel, message = std::move(message),
         onReply = std::move(onReply)]() mutable {
            // The answer travels back through the event loop as well, and is dropped when the
            // sending end has gone meanwhile.
            auto answer = [senderContext, onReply](std::vector<uint8_t> reply) {
                // A plain send passes no onReply, yet its handler still gets a handle to answer;
                // the answer ends here.
                if (!onReply) {
                    return;
                }
                QMetaObject::invokeMethod(
                    senderContext.data(),
                    [senderContext, onReply, reply = std::move(reply)]() {
                        if (senderContext) {
                            onReply(reply);
                        }
                    },
                    Qt::QueuedConnection);
            };
            // The handler is looked up on delivery, so one installed after the send but before
            // this point still gets the message. Without one, the sender gets a reply of size 0,
            // which decodeReply reads as notImplemented.
            const auto found = receiver->handlers.find(channel);
            if (found == receiver->handlers.end() || found->second.callback == nullptr) {
                answer({});
                return;
            }
            // The handle passes to the handler, which may answer after returning. The channel and
            // message pointers are valid only during the callback.
            auto* handle = new EmbedReplyHandle{std::move(answer)};
            found->second.callback(receiver, channel.c_str(), message.data(), message.size(),
                                   handle, found->second.userData);
        },
        Qt::QueuedConnection);
}

// The ends store each other's addresses, so the pair must stay where it was constructed.
MessengerPair::MessengerPair() {
    host_.peer = &app_;
    app_.peer = &host_;
}

namespace {

// True means the message was queued, not that a handler exists.
bool send(EmbedMessengerRef messenger, const char* channel, const uint8_t* data, size_t size) {
    if (messenger == nullptr || channel == nullptr) {
        return false;
    }
    messenger->deliver(channel, std::vector<uint8_t>(data, data + size), nullptr);
    return true;
}

bool sendWithReply(EmbedMessengerRef messenger, const char* channel, const uint8_t* data,
                   size_t size, EmbedReplyCallback reply, void* userData) {
    if (messenger == nullptr || channel == nullptr) {
        return false;
    }
    // The reply bytes are valid only during the callback, and userData must last until then. If
    // the handler does not answer, the callback does not run.
    std::function<void(std::vector<uint8_t>)> onReply;
    if (reply != nullptr) {
        onReply = [reply, userData](const std::vector<uint8_t>& bytes) {
            reply(bytes.data(), bytes.size(), userData);
        };
    }
    messenger->deliver(channel, std::vector<uint8_t>(data, data + size), std::move(onReply));
    return true;
}

// Installs on the receiving end: the host sets handlers on its own messenger to hear the
// application. A second handler for a channel replaces the first.
void setHandler(EmbedMessengerRef messenger, const char* channel, EmbedMessageCallback handler,
                void* userData) {
    if (messenger == nullptr || channel == nullptr) {
        return;
    }
    if (handler == nullptr) {
        messenger->handlers.erase(channel);
    } else {
        messenger->handlers[channel] = {handler, userData};
    }
}

void sendResponse(EmbedMessengerRef, EmbedReplyHandleRef reply, const uint8_t* data, size_t size) {
    if (reply == nullptr) {
        return;
    }
    // Frees the handle once the answer is queued, so it must not be used again. The route back
    // lies in the handle, so the messenger argument is not needed.
    std::unique_ptr<EmbedReplyHandle> owned(reply);
    owned->answer(std::vector<uint8_t>(data, data + size));
}

// Filled by position, so the order must match the members of EmbedMessengerApi.
const EmbedMessengerApi messengerApi{sizeof(EmbedMessengerApi), send, sendWithReply, setHandler,
                                     sendResponse};

} // namespace

// The table is static, so the application may keep this pointer after its entry point returns.
const EmbedMessengerApi* MessengerPair::api() {
    return &messengerApi;
}

extern "C" {

bool EmbedMessengerSend(EmbedMessengerRef messenger, const char* channel, const uint8_t* data,
                        size_t size) {
    return send(messenger, channel, data, size);
}

bool EmbedMessengerSendWithReply(EmbedMessengerRef messenger, const char* channel,
                                 const uint8_t* data, size_t size, EmbedReplyCallback reply,
                                 void* userData) {
    return sendWithReply(messenger, channel, data, size, reply, userData);
}

void EmbedMessengerSetHandler(EmbedMessengerRef messenger, const char* channel,
                              EmbedMessageCallback handler, void* userData) {
    setHandler(messenger, channel, handler, userData);
}

void EmbedMessengerSendResponse(EmbedMessengerRef messenger, EmbedReplyHandleRef reply,
                                const uint8_t* data, size_t size) {
    sendResponse(messenger, reply, data, size);
}
}
