// A send on a full disk: the draft that cannot be saved never swallows it; the card says the
// disk is full and the composer keeps what was typed.
#include "support/ChatHomeFixture.h"
#include "support/FullDisk.h"
#include "support/Utf8.h"
#include "ui/HostTextShown.h"

#include <functional>

namespace {

using testsupport::u;

class ChatTurnDiskFullTest : public ChatHomeFixture {
public:
    void SetUp() override {
        (void)addService();
        loadFirst();
    }
};

} // namespace

TEST_F(ChatTurnDiskFullTest, ASendOnAFullDiskSaysSoAndKeepsTheTypedText) {
    struct Case {
        const char* name;
        std::function<void(ChatTurnDiskFullTest&)> arrange;
    };
    // The order of the rows matters: both run on one fixture, and the new chat expects the store
    // to hold no topics at all, which would fail once the second row has stored its chat.
    const std::vector<Case> cases = {
        {"a new chat", [](ChatTurnDiskFullTest& t) { await(t.state->newTopic()); }},
        {"a stored chat",
         [](ChatTurnDiskFullTest& t) {
             t.server.enqueue(replyOf(ApiProtocol::openAi, {u("Hello")}));
             t.type(u("first"));
             await(t.state->send());
             ASSERT_TRUE(t.fields().currentTopic);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        const std::optional<qint64> chat = fields().shownTopicId();
        // An unsaved chat has no id, so there is nothing to count; the last check then looks for
        // an empty topic list instead.
        const std::size_t storedBefore = chat ? storedMessages(*chat).size() : 0;
        const QString text = FullDisk::roomyText(u("Typed on a full disk."));
        type(text);
        {
            // The FullDisk object lives just for this send. It is gone before the checks below
            // read the store.
            const FullDisk full(temp);
            await(state->send());
        }
        ASSERT_TRUE(fields().errorText) << "the send ended without a word";
        EXPECT_EQ(keyOrText(*fields().errorText),
                  F(u("i18n.send_failed"), {T(u("i18n.disk_full"))}));
        EXPECT_EQ(fields().composerText, text);
        EXPECT_FALSE(fields().sending);
        // The server still holds the request of the stored chat's first exchange, so the check
        // looks for this text in the bodies and does not count requests.
        for (const testsupport::RecordedRequest& request : server.requests()) {
            EXPECT_FALSE(request.body.contains("Typed on a full disk.")) << "a request went out";
        }
        if (chat) {
            EXPECT_EQ(storedMessages(*chat).size(), storedBefore);
        } else {
            EXPECT_TRUE(await(store().topics()).empty());
        }
    }
}
