// The phone's native watch code as the application meets it: the host ends of the watch
// channels over a FakeMessenger, through the real codec. It records every call the application
// makes, answers each method as scripted (success with no value unless told otherwise) or holds
// the answer for the test, and sends calls to the application's handlers.
#pragma once

#include "support/CodecBytes.h"
#include "support/FakeMessenger.h"

#include <method_codec.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FakeWatchSide final {
public:
    struct Call {
        QString channel;
        std::string method;
        embed::codec::Value arguments;
    };
    // The encoded reply to one call; an empty array answers "not implemented".
    using Answer = std::function<QByteArray(const embed::codec::Value& arguments)>;
    using Outcome = std::shared_ptr<std::optional<QByteArray>>;

    static QByteArray success(const embed::codec::Value& value = nullptr) {
        return testsupport::asMessage(embed::codec::encodeSuccess(value));
    }
    static QByteArray error(const std::string& code) {
        return testsupport::asMessage(embed::codec::encodeError(code, std::nullopt, nullptr));
    }

    // Installs the host end of channel; every method answers success with no value.
    void serve(const QString& channel) {
        messenger.hostHandlers[channel] = [this, channel](const QByteArray& message,
                                                          BinaryMessenger::Reply reply) {
            const auto call = embed::codec::decodeCall(testsupport::asCodecBytes(message));
            if (!call) {
                reply(error("malformed_call"));
                return;
            }
            calls.push_back({channel, call->method, call->arguments});
            const auto key = std::make_pair(channel, call->method);
            if (holding.count(key) != 0) {
                held.push_back(std::move(reply));
                return;
            }
            const auto found = answers.find(key);
            reply(found == answers.end() ? success() : found->second(call->arguments));
        };
    }
    // No host end: every call answers "not implemented".
    void unserve(const QString& channel) { messenger.hostHandlers.erase(channel); }
    void answer(const QString& channel, const std::string& method, Answer answer) {
        answers[{channel, method}] = std::move(answer);
    }
    void answer(const QString& channel, const std::string& method, QByteArray reply) {
        answers[{channel, method}] = [reply](const embed::codec::Value&) { return reply; };
    }
    void hold(const QString& channel, const std::string& method) {
        holding[{channel, method}] = true;
    }
    // Answers the oldest held call.
    void release(const QByteArray& reply = success()) {
        BinaryMessenger::Reply oldest = std::move(held.front());
        held.erase(held.begin());
        oldest(reply);
    }

    // Sends a call to the application's handler of channel; the outcome fills once answered.
    Outcome send(const QString& channel, const std::string& method,
                 const embed::codec::Value& arguments) {
        return sendBytes(channel,
                         testsupport::asMessage(embed::codec::encodeCall({method, arguments})));
    }
    Outcome sendBytes(const QString& channel, const QByteArray& message) {
        auto outcome = std::make_shared<std::optional<QByteArray>>();
        messenger.deliver(channel, message,
                          [outcome](const QByteArray& reply) { outcome->emplace(reply); });
        return outcome;
    }
    static std::optional<embed::codec::MethodReply> decoded(const QByteArray& reply) {
        return embed::codec::decodeReply(testsupport::asCodecBytes(reply));
    }

    // The arguments of every call of method on channel, in order.
    std::vector<embed::codec::Value> argumentsOf(const QString& channel,
                                                 const std::string& method) const {
        std::vector<embed::codec::Value> found;
        for (const Call& call : calls) {
            if (call.channel == channel && call.method == method) {
                found.push_back(call.arguments);
            }
        }
        return found;
    }

    FakeMessenger messenger;
    std::vector<Call> calls;
    std::vector<BinaryMessenger::Reply> held;

private:
    std::map<std::pair<QString, std::string>, Answer> answers;
    std::map<std::pair<QString, std::string>, bool> holding;
};
