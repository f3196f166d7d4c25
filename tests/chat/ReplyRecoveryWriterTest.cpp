// A streaming reply's text so far in its chat's recovery row, as the turn keeps it, and the
// row's end: with the stored reply, or at the next start as the chat's stopped reply.
#include "core/ReplyRecovery.h"
#include "support/ApiFixtures.h"
#include "support/ChatHomeFixture.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

using testsupport::Reply;

namespace {

using testsupport::u;

class ReplyRecoveryWriterTest : public ChatHomeFixture {
public:
    void SetUp() override {
        // The reply waits in its stall while the test moves the manual clock.
        idleTimeoutMs = 60'000;
        (void)addService();
        loadFirst();
    }
    // The text the chat's recovery row holds, once one has been written.
    std::optional<QString> recoveredText(qint64 chat) {
        const std::optional<QString> row = storedSetting(replyRecovery::key(chat));
        if (!row) {
            return std::nullopt;
        }
        const std::optional<Json> object = json::parse(row->toUtf8());
        return object ? json::optionalString(*object, "content") : std::nullopt;
    }
};

} // namespace

TEST_F(ReplyRecoveryWriterTest,
       TheTextSoFarIsKeptAtOnceThenAtMostEveryIntervalAndGoesWithTheReply) {
    Reply reply;
    reply.status(200).header("Content-Type", "text/event-stream");
    reply.body("data: " + testsupport::openAiDelta(u("One")) + "\n\n").delay(50);
    reply.body("data: " + testsupport::openAiDelta(u(" two")) + "\n\n").stall();
    server.enqueue(reply);
    type(u("question"));
    auto sending = state->send();
    ASSERT_TRUE(spinUntil([&] { return state->streamingText() == u("One two"); }));
    const qint64 chat = fields().currentTopic->id;
    // The first text is kept as it comes; what follows within the interval waits for its end.
    ASSERT_TRUE(spinUntil([&] { return recoveredText(chat).has_value(); }));
    EXPECT_EQ(recoveredText(chat), u("One"));
    clock.advance(ChatHomeDeps::defaultReplyRecoveryMs - 1);
    EXPECT_EQ(recoveredText(chat), u("One"));
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return recoveredText(chat) == u("One two"); }));

    state->stopReply();
    await(std::move(sending));
    const std::vector<ChatMessage> stored = storedMessages(chat);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].content, u("One two"));
    EXPECT_EQ(storedSetting(replyRecovery::key(chat)), std::nullopt);
}

TEST_F(ReplyRecoveryWriterTest, AReplyAProcessLeftInItsRecoveryRowIsTheChatsReplyAtTheFirstLoad) {
    server.enqueue(replyOf(ApiProtocol::openAi, {u("Answered")}));
    type(u("question"));
    await(state->send());
    const qint64 chat = fields().currentTopic->id;
    const ProviderConfig provider = *fields().allowedProvider(*fields().currentTopic->providerId);
    NewMessageDetails details;
    details.totalMs = 3'000;
    await(replyRecovery::keep(store(), chat, u("Cut off by a crash"), u("m1"), provider, details));

    loadFirst();
    const std::vector<ChatMessage> stored = storedMessages(chat);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].content, u("Cut off by a crash"));
    EXPECT_EQ(stored[2].totalMs, 3'000);
    EXPECT_EQ(storedSetting(replyRecovery::key(chat)), std::nullopt);
    show(chat);
    ASSERT_EQ(fields().messages.size(), 3u);
    EXPECT_EQ(fields().messages.back().content, u("Cut off by a crash"));
}
