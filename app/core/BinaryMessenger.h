// Byte messages on named channels between the application and its host.
#pragma once

#include "embed.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class BinaryMessenger {
public:
    // An empty reply means "not implemented".
    using Reply = std::function<void(const QByteArray&)>;
    // The handler answers through reply exactly once; a reply dropped unanswered answers
    // "not implemented".
    using Handler = std::function<void(const QByteArray& message, Reply reply)>;

    virtual ~BinaryMessenger() = default;
    virtual void send(const QString& channel, const QByteArray& message) = 0;
    virtual void send(const QString& channel, const QByteArray& message, Reply onReply) = 0;
    // An empty handler removes the channel's handler.
    virtual void setHandler(const QString& channel, Handler handler) = 0;
};

// The messenger the engine hands to the entry point.
class EmbedBinaryMessenger final : public BinaryMessenger {
public:
    EmbedBinaryMessenger(EmbedMessengerRef messenger, const EmbedMessengerApi* api);
    ~EmbedBinaryMessenger() override;

    void send(const QString& channel, const QByteArray& message) override;
    void send(const QString& channel, const QByteArray& message, Reply onReply) override;
    void setHandler(const QString& channel, Handler handler) override;

private:
    EmbedMessengerRef messenger_;
    const EmbedMessengerApi* api_;
    struct Entry {
        Handler handler;
        const EmbedMessengerApi* api;
    };
    std::map<QString, std::unique_ptr<Entry>> handlers_;
};

// Wraps a host's reply so that it is given exactly once, "not implemented" if never answered.
BinaryMessenger::Reply onceReply(std::function<void(const QByteArray&)> answer);

// The messenger of the running engine. Before the entry point installs one (and in tests that
// install none) every call is answered "not implemented" and nothing arrives.
BinaryMessenger& applicationMessenger();
void setApplicationMessenger(std::unique_ptr<BinaryMessenger> messenger);
