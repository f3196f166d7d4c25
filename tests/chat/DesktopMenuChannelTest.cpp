/*
 * Drives the menu channel from the host's side: encoded method calls go in through the fake
 * messenger, and the tests watch what happens to the chat, the host and the reply. SetUp needs a
 * stored topic on screen before the channel is created, since the negative tests take "that chat
 * is still shown" as proof that nothing acted. Positive tests spin until the expected state
 * appears, while negative ones let the event loop run for a while first and then check that
 * nothing changed.
 */
#include "chat/DesktopMenuChannel.h"
#include "chat/ChatDraft.h"
#include "core/PageRequests.h"
#include "support/ChatHomeFixture.h"
#include "support/CodecBytes.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <QCoreApplication>

namespace codec = embed::codec;

namespace {

using testsupport::asCodecBytes;
using testsupport::asMessage;

using testsupport::u;

class DesktopMenuChannelTest : public ChatHomeFixture {
public:
    void SetUp() override {
        addService();
        loadFirst();
        const ProviderConfig provider = fields().providers.front();
        // The chat must hold a message and be on screen, so that leaving it for a draft is a
        // visible change.
        chat = await(store().createTopicWithMessage(provider, u("m1"), u("hello")));
        show(chat);
        ASSERT_TRUE(state->shows(chat));
        menu = std::make_unique<DesktopMenuChannel>(messenger, state);
    }
    // Delivers the bytes as the host does and answers what the application replied.
    QByteArray deliver(const QByteArray& message) {
        // The reply callback writes to these locals by reference, so the answer has to arrive
        // before deliver returns. The flag tells an empty answer from no answer at all.
        QByteArray answer;
        bool answered = false;
        messenger.deliver(DesktopMenuChannel::channelName, message, [&](const QByteArray& reply) {
            answer = reply;
            answered = true;
        });
        EXPECT_TRUE(answered);
        return answer;
    }
    QByteArray call(const char* method, Json arguments = nullptr) {
        return deliver(asMessage(codec::encodeCall({method, std::move(arguments)})));
    }
    // Lets any work the call started run to its end.
    void settle() {
        // Several rounds, because work handled in one round may queue more for the next. A single
        // pass could end before an unwanted action shows.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // The host's records add up over the whole test, so this can follow each of several calls but
    // not one that was meant to act.
    void expectNothingHappened(const std::string& name) {
        settle();
        EXPECT_TRUE(state->shows(chat)) << name;
        EXPECT_EQ(host.desktopChatReturns, 0) << name;
        EXPECT_TRUE(host.opened.empty()) << name;
    }

    qint64 chat = 0;
    std::unique_ptr<DesktopMenuChannel> menu;
};

} // namespace

TEST_F(DesktopMenuChannelTest, NewConversationReturnsTheDetailAreaToTheChatAndStartsADraft) {
    host.pageAboveChatNow = true; // a settings page in the right pane does not count
    const QByteArray reply = call("newConversation");
    // Waits for both conditions: the topic may already be cleared while the switch is still
    // running.
    ASSERT_TRUE(spinUntil([&] { return !fields().currentTopic && !fields().switching; }));
    EXPECT_GE(host.desktopChatReturns, 1);
    EXPECT_EQ(codec::decodeReply(asCodecBytes(reply))->kind, codec::ReplyKind::success);
}

TEST_F(DesktopMenuChannelTest, SettingsSavesTheDraftAndOpensTheHubOverTheChatPage) {
    host.pageAboveChatNow = true;
    type(u("kept"));
    (void)call("settings");
    ASSERT_TRUE(spinUntil([&] { return host.openedCount<SettingsHubRequest>() == 1; }));
    EXPECT_GE(host.desktopChatReturns, 1);
    EXPECT_EQ(storedSetting(chatDraftKey(chat)).has_value(), true);
}

TEST_F(DesktopMenuChannelTest, NothingActsWhileADialogOrPageLiesAboveTheMainPage) {
    host.pageAboveMainNow = true;
    (void)call("newConversation");
    expectNothingHappened("newConversation");
    (void)call("settings");
    expectNothingHappened("settings");
}

TEST_F(DesktopMenuChannelTest, CallsWithArgumentsUnknownMethodsAndBrokenBodiesAreIgnored) {
    struct Case {
        const char* name;
        QByteArray message;
    };
    // Each message differs from a valid call in one way: arguments where null is expected, a wrong
    // name, or a body that does not decode to a call. "Settings" shows that names are matched by
    // case.
    const Case cases[] = {
        {"arguments as a map",
         asMessage(codec::encodeCall({"newConversation", Json{{"projectId", 3}}}))},
        {"arguments as a text", asMessage(codec::encodeCall({"settings", Json("now")}))},
        {"an unknown method", asMessage(codec::encodeCall({"quit", nullptr}))},
        {"a method in another case", asMessage(codec::encodeCall({"Settings", nullptr}))},
        {"an empty body", QByteArray()},
        {"one stray byte", QByteArray("\xFF", 1)},
        {"a cut call", asMessage(codec::encodeCall({"newConversation", nullptr})).left(3)},
        {"a number instead of a call", asMessage(codec::encodeSuccess(Json(7)))},
    };
    for (const Case& c : cases) {
        (void)deliver(c.message);
        expectNothingHappened(c.name);
    }
}

TEST_F(DesktopMenuChannelTest, AfterTheScreenWentAwayOrTheHandlerWasRemovedNothingActs) {
    // The channel object still exists here, so this covers a call that arrives after the screen's
    // state was released.
    state->release();
    (void)call("newConversation");
    expectNothingHappened("released screen");

    // Destroying the channel must also take its handler out of the messenger, which the count
    // confirms.
    menu.reset();
    EXPECT_EQ(messenger.appHandlers.count(DesktopMenuChannel::channelName), 0u);
    EXPECT_TRUE(call("settings").isEmpty()); // not implemented: nobody listens
}
