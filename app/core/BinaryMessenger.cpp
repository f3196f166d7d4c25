/*
 * Carries byte messages over the embedder's C function table and keeps the one messenger the
 * application uses. Callbacks cross the C interface as user-data pointers: a pending reply is a
 * heap object that its callback frees, while a channel's handler lives in an entry owned by the
 * messenger until it is replaced or removed. Incoming messages get their reply through onceReply,
 * so the host is answered even when a handler drops it.
 */
#include "core/BinaryMessenger.h"

namespace {

// The destructor answers with empty bytes if nobody has, so a forgotten reply does not leave the
// sender waiting.
struct ReplyOnce {
    std::function<void(const QByteArray&)> answer;
    ~ReplyOnce() {
        if (answer) {
            answer(QByteArray());
        }
    }
    void operator()(const QByteArray& bytes) {
        // Empties the member before calling, so a second call, even from inside the callback, does
        // nothing.
        if (auto callback = std::exchange(answer, nullptr)) {
            callback(bytes);
        }
    }
};

const uint8_t* messageBytes(const QByteArray& message) {
    return reinterpret_cast<const uint8_t*>(message.constData());
}

} // namespace

BinaryMessenger::Reply onceReply(std::function<void(const QByteArray&)> answer) {
    // std::function may be copied; the copies share this state, so one answer counts for them all
    // and the fallback waits for the last copy to go.
    auto once = std::make_shared<ReplyOnce>();
    once->answer = std::move(answer);
    return [once](const QByteArray& bytes) { (*once)(bytes); };
}

EmbedBinaryMessenger::EmbedBinaryMessenger(EmbedMessengerRef messenger,
                                           const EmbedMessengerApi* api)
    : messenger_(messenger)
    , api_(api) {}

EmbedBinaryMessenger::~EmbedBinaryMessenger() {
    // The host holds raw pointers to the entries, so the channels are cleared before the map frees
    // them.
    for (const auto& [channel, handler] : handlers_) {
        api_->set_handler(messenger_, channel.toUtf8().constData(), nullptr, nullptr);
    }
}

void EmbedBinaryMessenger::send(const QString& channel, const QByteArray& message) {
    api_->send(messenger_, channel.toUtf8().constData(), messageBytes(message),
               static_cast<size_t>(message.size()));
}

void EmbedBinaryMessenger::send(const QString& channel, const QByteArray& message, Reply onReply) {
    auto* pending = new Reply(std::move(onReply));
    const bool sent = api_->send_with_reply(
        messenger_, channel.toUtf8().constData(), messageBytes(message),
        static_cast<size_t>(message.size()),
        [](const uint8_t* data, size_t size, void* userData) {
            std::unique_ptr<Reply> reply(static_cast<Reply*>(userData));
            (*reply)(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        },
        pending);
    // A failed send leaves the pending reply with the caller, which frees it here and answers "not
    // implemented".
    if (!sent) {
        std::unique_ptr<Reply> reply(pending);
        (*reply)(QByteArray());
    }
}

void EmbedBinaryMessenger::setHandler(const QString& channel, Handler handler) {
    const QByteArray name = channel.toUtf8();
    if (!handler) {
        api_->set_handler(messenger_, name.constData(), nullptr, nullptr);
        handlers_.erase(channel);
        return;
    }
    auto& slot = handlers_[channel];
    // Allocated separately so that the address given to the host does not depend on the map.
    slot = std::make_unique<Entry>(Entry{std::move(handler), api_});
    api_->set_handler(
        messenger_, name.constData(),
        [](EmbedMessengerRef messenger, const char*, const uint8_t* data, size_t size,
           EmbedReplyHandleRef replyHandle, void* userData) {
            auto* entry = static_cast<Entry*>(userData);
            // The reply captures the table and handles instead of the entry, so it can be answered
            // after the handler has been removed.
            const EmbedMessengerApi* api = entry->api;
            entry->handler(
                QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
                onceReply([api, messenger, replyHandle](const QByteArray& bytes) {
                    api->send_response(messenger, replyHandle, messageBytes(bytes),
                                       static_cast<size_t>(bytes.size()));
                }));
        },
        slot.get());
}

namespace {

class DetachedMessenger final : public BinaryMessenger {
public:
    void send(const QString&, const QByteArray&) override {}
    void send(const QString&, const QByteArray&, Reply onReply) override {
        if (onReply) {
            onReply(QByteArray());
        }
    }
    void setHandler(const QString&, Handler) override {}
};

std::unique_ptr<BinaryMessenger>& installedMessenger() {
    static std::unique_ptr<BinaryMessenger> messenger = std::make_unique<DetachedMessenger>();
    return messenger;
}

} // namespace

BinaryMessenger& applicationMessenger() {
    return *installedMessenger();
}

void setApplicationMessenger(std::unique_ptr<BinaryMessenger> messenger) {
    // Null brings back the detached messenger, so applicationMessenger always has an object to
    // return.
    installedMessenger() = messenger ? std::move(messenger) : std::make_unique<DetachedMessenger>();
}
