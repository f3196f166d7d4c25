#include "support/ApiFixtures.h"
#include "support/ChatHomeFixture.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

using testsupport::Reply;

namespace {

using testsupport::u;

class ChatQuitDrainTest : public ChatHomeFixture {
public:
    void SetUp() override {
        (void)addService();
        loadFirst();
    }
};

} // namespace

TEST_F(ChatQuitDrainTest, TheReleaseHandsThePartialReplyAndTheDraftToTheStoreBeforeItCloses) {
    Reply reply;
    reply.status(200).header("Content-Type", "text/event-stream");
    reply.body("data: " + testsupport::openAiDelta(u("Part")) + "\n\n").stall();
    server.enqueue(reply);
    type(u("question"));
    auto sending = state->send();
    ASSERT_TRUE(spinUntil([&] { return state->streamingText() == u("Part"); }));
    const qint64 chat = fields().currentTopic->id;
    type(u("typed, not saved yet"));
    clock.advance(120);
    state->release();
    // The store closes at once, as at quit: nothing resumes on the event loop in between. The
    // reads below open the file again through the same store, which the controller still uses.
    store().close();
    const std::vector<ChatMessage> stored = storedMessages(chat);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].content, u("Part"));
    EXPECT_EQ(stored[1].totalMs, 120);
    EXPECT_TRUE(stored[1].firstTokenMs);
    const std::optional<QString> draft = storedSetting(chatDraftKey(chat));
    ASSERT_TRUE(draft);
    EXPECT_EQ(ChatDraft::decode(draft).text, u("typed, not saved yet"));
    // The cancelled stream ends later; its own final step stores nothing a second time.
    await(std::move(sending));
    EXPECT_EQ(storedMessages(chat).size(), 2u);
}
