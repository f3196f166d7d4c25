// An in-memory host end for channel tests: records what the application sent and answers
// with scripted handlers.
#pragma once

#include "core/BinaryMessenger.h"

#include <QCoreApplication>
#include <QTimer>

#include <map>
#include <vector>

class FakeMessenger final : public BinaryMessenger {
public:
    struct Sent {
        QString channel;
        QByteArray message;
    };

    void send(const QString& channel, const QByteArray& message) override {
        sent.push_back({channel, message});
        if (auto found = hostHandlers.find(channel); found != hostHandlers.end()) {
            found->second(message, [](const QByteArray&) {});
        }
    }
    void send(const QString& channel, const QByteArray& message, Reply onReply) override {
        sent.push_back({channel, message});
        auto found = hostHandlers.find(channel);
        if (found == hostHandlers.end()) {
            onReply(QByteArray());
            return;
        }
        found->second(message, onceReply(std::move(onReply)));
    }
    void setHandler(const QString& channel, Handler handler) override {
        if (handler) {
            appHandlers[channel] = std::move(handler);
        } else {
            appHandlers.erase(channel);
        }
    }

    // Delivers a message from the host to the application's handler of the channel.
    void deliver(const QString& channel, const QByteArray& message, Reply onReply) {
        auto found = appHandlers.find(channel);
        if (found == appHandlers.end()) {
            onReply(QByteArray());
            return;
        }
        found->second(message, onceReply(std::move(onReply)));
    }

    std::vector<Sent> sent;
    std::map<QString, Handler> hostHandlers; // what the fake host answers
    std::map<QString, Handler> appHandlers;  // what the application installed
};
