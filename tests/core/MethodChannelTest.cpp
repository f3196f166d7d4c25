#include "core/MethodChannel.h"
#include "support/Async.h"
#include "support/CodecBytes.h"
#include "support/FakeMessenger.h"

#include <gtest/gtest.h>

namespace codec = embed::codec;

namespace {

using testsupport::asCodecBytes;
using testsupport::asMessage;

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
        const auto call = codec::decodeCall(asCodecBytes(message));
        if (call && call->method == "setHtml" && call->arguments.contains("plain")) {
            reply(asMessage(codec::encodeSuccess(nullptr)));
        } else {
            reply(asMessage(codec::encodeError("invalid_arguments", "Missing clipboard content")));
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

TEST(MethodChannel, ACallGoesOutAsTheCodecEncodesIt) {
    FakeMessenger messenger;
    MethodChannel channel(messenger, QStringLiteral("orvalis/watch_worker"));
    const Json arguments{{"id", "r1"}, {"audio", Json::binary(codec::Bytes(40000, 9))}};
    await(channel.invokeMethod(QStringLiteral("publish"), arguments));
    ASSERT_EQ(messenger.sent.size(), 1u);
    EXPECT_EQ(messenger.sent[0].message, asMessage(codec::encodeCall({"publish", arguments})));
    EXPECT_EQ(MethodChannel::callMessage(QStringLiteral("publish"), arguments),
              messenger.sent[0].message);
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
                      asMessage(codec::encodeCall({"newConversation", nullptr})), collect);
    messenger.deliver(QStringLiteral("orvalis/desktop_menu"),
                      asMessage(codec::encodeCall({"unknown", nullptr})), collect);
    messenger.deliver(QStringLiteral("orvalis/desktop_menu"), QByteArray("\xFF", 1), collect);

    EXPECT_EQ(seen, QStringList({QStringLiteral("newConversation"), QStringLiteral("unknown")}));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(codec::decodeReply(asCodecBytes(replies[0]))->kind, codec::ReplyKind::success);
    EXPECT_TRUE(replies[1].isEmpty());
    EXPECT_EQ(codec::decodeReply(asCodecBytes(replies[2]))->kind, codec::ReplyKind::error);
}
