// A streaming reply's recovery row over a real store file: kept, stored with the reply, gone
// with its chat, and at the next start the chat's reply.
#include "core/ReplyRecovery.h"

#include "support/Async.h"
#include "support/ManualClock.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

namespace {

using testsupport::u;

// Gives each test a store on a temporary file, a clock moved by hand and a provider that exists
// both as a row and as a matching config.
class ReplyRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setNowMs(1'000);
        store().setClock(&clock);
        provider.name = u("Work");
        provider.baseUrl = u("https://api.example.com/v1");
        provider.model = u("m1");
        provider.presetId = u("openai");
        // The insert and the read of its row id run in one job on one connection, so the id
        // belongs to this row.
        auto job = [](SqliteConnection& c) {
            c.exec("INSERT INTO providers (name, protocol, base_url, model, preset_id) "
                   "VALUES ('Work', 'openai_chat', 'https://api.example.com/v1', 'm1', 'openai')");
            return c.lastInsertRowId();
        };
        provider.id = temp.query(job);
    }

    // Looks up the store at each call, so tests hold no reference to it across temp.reopen().
    ChatStore& store() { return *temp.store; }
    std::optional<QString> setting(const QString& key) { return await(store().setting(key)); }
    qint64 count(const char* sql) {
        // The job gets its own copy of the SQL text and so does not depend on the caller's
        // pointer.
        const std::string text = sql;
        return *temp.query([text](SqliteConnection& c) { return c.queryInt64(text); });
    }
    // A new chat holds one message, so a count of 2 below means that exactly one reply was added.
    qint64 newChat() {
        return await(store().createTopicWithMessage(provider, u("m1"), u("hello")));
    }

    TempChatStore temp;
    ManualClock clock;
    ProviderConfig provider;
};

} // namespace

TEST_F(ReplyRecoveryTest, ARecoveryRowLeftOverBecomesTheChatsReplyWithWhatItKept) {
    const qint64 chat = newChat();
    // Input tokens are left unset, so the test also covers a value that must come back as absent
    // and not as zero.
    NewMessageDetails details;
    details.searchSources = {{u("T"), u("https://example.com/a"), u("E"), std::nullopt}};
    details.knowledgeSources = {{3, u("Doc"), 1, u("x"), std::nullopt}};
    details.firstTokenMs = 80;
    details.totalMs = 4'000;
    details.outputTokens = 12;
    await(replyRecovery::keep(store(), chat, u("The first"), u("m1"), provider, details));
    clock.setNowMs(7'000);
    // Keeping again for the same chat replaces the earlier row: the longer text and the time 7'000
    // are what recovery must find.
    await(replyRecovery::keep(store(), chat, u("The first words, then more"), u("m1"), provider,
                              details));
    clock.setNowMs(60'000);
    // The process that wrote it is gone; a new one opens the file.
    temp.reopen();
    // The clock is set again because the store was opened anew.
    store().setClock(&clock);
    EXPECT_EQ(await(replyRecovery::recover(store())), 1);

    const std::vector<ChatMessage> messages = await(store().messages(chat));
    ASSERT_EQ(messages.size(), 2u);
    const ChatMessage& reply = messages[1];
    EXPECT_EQ(reply.role, u("assistant"));
    EXPECT_EQ(reply.content, u("The first words, then more"));
    EXPECT_EQ(reply.modelId, u("m1"));
    EXPECT_EQ(reply.providerName, u("Work"));
    EXPECT_EQ(reply.providerPresetId, u("openai"));
    EXPECT_EQ(reply.firstTokenMs, 80);
    EXPECT_EQ(reply.totalMs, 4'000);
    EXPECT_EQ(reply.inputTokens, std::nullopt);
    EXPECT_EQ(reply.outputTokens, 12);
    EXPECT_EQ(reply.searchSources, details.searchSources);
    EXPECT_EQ(reply.knowledgeSources, details.knowledgeSources);
    // Dated when it was last kept, not when it was found.
    EXPECT_EQ(count("SELECT created_at FROM messages WHERE id = 2"), 7'000);
    EXPECT_EQ(setting(replyRecovery::key(chat)), std::nullopt);
    // Recovery removes the row it used, so a second run finds nothing and does not add the reply
    // twice.
    EXPECT_EQ(await(replyRecovery::recover(store())), 0);
    EXPECT_EQ(await(store().messages(chat)).size(), 2u);
}

TEST_F(ReplyRecoveryTest, TheRecoveryRowGoesWithTheStoredReplyAndWithItsChat) {
    const qint64 kept = newChat();
    const qint64 deleted = newChat();
    for (const qint64 chat : {kept, deleted}) {
        await(replyRecovery::keep(store(), chat, u("so far"), u("m1"), provider, {}));
    }
    (void)await(
        replyRecovery::storeReply(store(), kept, u("so far, and the end"), u("m1"), provider, {}));
    await(store().deleteTopic(deleted));
    EXPECT_EQ(setting(replyRecovery::key(kept)), std::nullopt);
    EXPECT_EQ(setting(replyRecovery::key(deleted)), std::nullopt);
    EXPECT_EQ(await(replyRecovery::recover(store())), 0);
    // The opening message and the stored reply; a leftover row would have made it three.
    EXPECT_EQ(await(store().messages(kept)).size(), 2u);
}

TEST_F(ReplyRecoveryTest, RecoveryRowsThatCannotBecomeAReplyStoreNothing) {
    const qint64 chat = newChat();
    struct Case {
        const char* name;
        QString key;
        QString value;
        bool kept; // an unreadable row stays as it was; a row without a chat goes
    };
    // The first two values cannot be read as a reply, while the third is well formed but its key
    // names a chat id that was not created.
    const std::vector<Case> cases = {
        {"not JSON", replyRecovery::key(chat), u("{\"content\":"), true},
        {"a field of the wrong type", replyRecovery::key(chat),
         u(R"({"content":5,"modelId":"m1","providerName":"W","searchSources":[],)"
           R"("knowledgeSources":[],"savedAt":1})"),
         true},
        {"its chat is gone", replyRecovery::key(chat + 100),
         u(R"({"content":"x","modelId":"m1","providerName":"W","searchSources":[],)"
           R"("knowledgeSources":[],"savedAt":1})"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(store().saveSetting(c.key, c.value));
        // A bad row counts as nothing recovered and does not throw, so it cannot hold up the
        // others.
        EXPECT_EQ(await(replyRecovery::recover(store())), 0);
        EXPECT_EQ(setting(c.key), c.kept ? std::optional<QString>(c.value) : std::nullopt);
        EXPECT_EQ(await(store().messages(chat)).size(), 1u);
        // Rows that recovery leaves alone would still be there for the next case, and the first
        // two cases share a key.
        await(store().deleteSetting(c.key));
    }
}
