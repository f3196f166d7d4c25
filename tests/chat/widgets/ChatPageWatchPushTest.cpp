// The chat page hands the watch configuration of its deps to its life cycle, which pushes it on
// phones and never builds it on the desktop.
#include "chat/ChatLifecycle.h"
#include "support/PlatformGuard.h"
#include "support/widgets/ChatScreenFixture.h"
#include "watch/WatchChannels.h"

#include <method_codec.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Opens the chat page on a phone or on the desktop and checks its traffic with the watch side by
// reading the messages recorded by the fixture's messenger. A test sets its configuration builder
// or its channel handler before openPage(), because opening the page is what sets off the push and
// the question. pushed() then decodes the recorded messages anew at each call, so it can be polled
// inside frameUntil().
class ChatPageWatchPush : public ChatScreenFixture {
protected:
    // The configurations pushed to the companion side, in order.
    std::vector<Json> pushed() const {
        std::vector<Json> configurations;
        for (const FakeMessenger::Sent& sent : messenger.sent) {
            // Messages of other channels are passed over before decoding, as the page may send
            // those too.
            if (sent.channel != watchChannels::companion::name) {
                continue;
            }
            const auto call = embed::codec::decodeCall(
                reinterpret_cast<const std::uint8_t*>(sent.message.constData()),
                std::size_t(sent.message.size()));
            // A message that does not decode, or that calls another method, is left out and does
            // not count as a failure.
            if (call && call->method == "syncConfiguration") {
                configurations.push_back(call->arguments["configuration"]);
            }
        }
        return configurations;
    }

    // Raised by the builders the tests install, so it tells how often a configuration was asked
    // for.
    int built = 0;
};

} // namespace

TEST_F(ChatPageWatchPush, APhonePushesTheConfigurationOfThePagesDeps) {
    PlatformGuard phone(PlatformKind::android);
    watchConfiguration = [this]() -> QCoro::Task<Json> {
        ++built;
        co_return Json{{"from", "the page's deps"}};
    };
    openPage();
    ASSERT_TRUE(frameUntil([&] { return !pushed().empty(); }));
    EXPECT_EQ(pushed().front(), (Json{{"from", "the page's deps"}}));
    // One build belongs to one push: a configuration built and not sent would make the counts
    // differ, and so would one sent twice.
    EXPECT_EQ(built, int(pushed().size()));
}

TEST_F(ChatPageWatchPush, TheDesktopBuildsAndPushesNothing) {
    watchConfiguration = [this]() -> QCoro::Task<Json> {
        ++built;
        co_return Json::object();
    };
    openPage();
    // There is no event to wait for when nothing should happen, so ten frames give a push the
    // chance to show itself.
    frames(10);
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(pushed().empty());
}

TEST_F(ChatPageWatchPush, APhonesLoadCountsARequestTheWatchSideIsStillHandling) {
    PlatformGuard phone(PlatformKind::android);
    int asked = 0;
    messenger.hostHandlers[watchChannels::updates::name] = [&asked](const QByteArray& message,
                                                                    BinaryMessenger::Reply reply) {
        const auto call =
            embed::codec::decodeCall(reinterpret_cast<const std::uint8_t*>(message.constData()),
                                     std::size_t(message.size()));
        // The conditional binds more loosely than the comparison and the &&, so 1 is added for a
        // decoded isProcessing call and 0 for anything else.
        asked += call && call->method == "isProcessing" ? 1 : 0;
        const auto answer = embed::codec::encodeSuccess(true);
        reply(QByteArray(reinterpret_cast<const char*>(answer.data()), qsizetype(answer.size())));
    };
    openPage();
    ASSERT_TRUE(frameUntil([&] { return page->state().fields().watchProcessing; }));
    EXPECT_GE(asked, 1);
}
