#include "core/MethodChannel.h"
#include "support/Async.h"
#include "support/FakeMessenger.h"

#include <method_codec.hpp>

#include <gtest/gtest.h>

namespace codec = embed::codec;

namespace {

QByteArray bytes(const codec::Bytes& value) {
    return QByteArray(reinterpret_cast<const char*>(value.data()), qsizetype(value.size()));
}

codec::Bytes raw(const QByteArray& value) {
    return codec::Bytes(value.begin(), value.end());
}

} // namespace

TEST(MethodChannel, ACallWithoutAHandlerIsNotImplemented) {
    FakeMessenger messenger;
    MethodChannel channel(messenger, QStringLiteral("orvalis/agent_background"));
    const MethodResponse response = await(channel.invokeMethod(QStringLiteral("start")));
    EXPECT_EQ(response.kind, MethodResponse::Kind::notImplemented);
}

TEST(MethodChannel, CallsAreEncodedAndRepliesDecoded) {
    FakeMessenger messenger;
    messenger.hostHandlers[QStringLiteral("orvalis/clipboard")] = [](const QByteArray& message,
                                                                     BinaryMessenger::Reply reply) {
        const auto call = codec::decodeCall(raw(message).data(), message.size());
        if (call && call->method == "setHtml" && call->arguments.contains("plain")) {
            reply(bytes(codec::encodeSuccess(nullptr)));
        } else {
            reply(bytes(codec::encodeError("invalid_arguments", "Missing clipboard content")));
        }
    };
    MethodChannel channel(messenger, QStringLiteral("orvalis/clipboard"));
    const auto ok = await(channel.invokeMethod(QStringLiteral("setHtml"),
                                               Json{{"plain", "a"}, {"html", "<p>a</p>"}}));
    EXPECT_EQ(ok.kind, MethodResponse::Kind::success);
    const auto refused = await(channel.invokeMethod(QStringLiteral("setHtml"), Json("x")));
    EXPECT_EQ(refused.kind, MethodResponse::Kind::error);
    EXPECT_EQ(refused.code, QStringLiteral("invalid_arguments"));
    EXPECT_EQ(refused.message, QStringLiteral("Missing clipboard content"));
}

TEST(MethodChannel, AMalformedReplyBecomesAnError) {
    FakeMessenger messenger;
    messenger.hostHandlers[QStringLiteral("c")] =
        [](const QByteArray&, BinaryMessenger::Reply reply) { reply(QByteArray("\x83\x01", 2)); };
    MethodChannel channel(messenger, QStringLiteral("c"));
    const auto response = await(channel.invokeMethod(QStringLiteral("m")));
    EXPECT_EQ(response.kind, MethodResponse::Kind::error);
    EXPECT_EQ(response.code, MethodChannel::malformedReplyCode);
}

TEST(MethodChannel, IncomingCallsReachTheHandlerAndAreAnswered) {
    FakeMessenger messenger;
    MethodChannel channel(messenger, QStringLiteral("orvalis/desktop_menu"));
    QStringList seen;
    channel.setMethodCallHandler(
        [&seen](const QString& method, const Json&) -> QCoro::Task<MethodResponse> {
            seen << method;
            if (method == QStringLiteral("newConversation")) {
                co_return MethodResponse::success();
            }
            co_return MethodResponse::notImplemented();
        });

    std::vector<QByteArray> replies;
    auto collect = [&replies](const QByteArray& reply) { replies.push_back(reply); };
    messenger.deliver(QStringLiteral("orvalis/desktop_menu"),
                      bytes(codec::encodeCall({"newConversation", nullptr})), collect);
    messenger.deliver(QStringLiteral("orvalis/desktop_menu"),
                      bytes(codec::encodeCall({"unknown", nullptr})), collect);
    messenger.deliver(QStringLiteral("orvalis/desktop_menu"), QByteArray("\xFF", 1), collect);

    EXPECT_EQ(seen, QStringList({QStringLiteral("newConversation"), QStringLiteral("unknown")}));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(codec::decodeReply(raw(replies[0]))->kind, codec::ReplyKind::success);
    EXPECT_TRUE(replies[1].isEmpty());
    EXPECT_EQ(codec::decodeReply(raw(replies[2]))->kind, codec::ReplyKind::error);
}
