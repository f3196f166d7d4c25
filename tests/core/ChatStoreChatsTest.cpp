/*
 * Runs the chat store's operations on topics and messages against a temporary database and a clock
 * set by hand. Tests call the store through await, then check the outcome by reading through the
 * store or, where that would hide a difference, with plain SQL. The clock starts at 1'000 and is
 * moved before an operation, so a stored time tells which call wrote it. Each test has a database
 * of its own, which is why ids can be written as 1 and 2 in keys and SQL.
 */
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "support/Async.h"
#include "support/ManualClock.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

namespace {

using testsupport::u;

ChatAttachment pdfAttachment(const char* name) {
    return {u(name), u("0b6a3d4e-1f2a-4b3c-8d4e-5f6a7b8c9d0e.bin"), u("application/pdf"), 10, 4096};
}

class ChatStoreChats : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setNowMs(1'000);
        store().setClock(&clock);
        provider.name = u("Work");
        provider.baseUrl = u("https://api.example.com/v1");
        provider.model = u("m1");
        provider.presetId = u("openai");
        // The row goes in by SQL, past the store, so its id is read back into provider. newChat()
        // needs that id to link a chat to this service.
        exec("INSERT INTO providers (name, protocol, base_url, model, preset_id) "
             "VALUES ('Work', 'openai_chat', 'https://api.example.com/v1', 'm1', 'openai')");
        provider.id = count("SELECT max(id) FROM providers");
    }

    ChatStore& store() { return *temp.store; }
    std::optional<QString> setting(const QString& key) { return await(store().setting(key)); }
    // Despite its name this returns whatever single number the statement selects, such as a time
    // or an id. The result is dereferenced, so the statement has to yield a value.
    qint64 count(const char* sql) {
        const std::string text = sql;
        return *temp.query([text](SqliteConnection& c) { return c.queryInt64(text); });
    }
    void exec(const char* sql) {
        const std::string text = sql;
        temp.query([text](SqliteConnection& c) {
            c.exec(text);
            return 0;
        });
    }
    qint64 newChat(const char* content = "hello") {
        return await(store().createTopicWithMessage(provider, u("m1"), u(content)));
    }

    TempChatStore temp;
    ManualClock clock;
    ProviderConfig provider;
};

} // namespace

TEST_F(ChatStoreChats, CreateStoresTheChatAndItsFirstMessageAndDeletesTheDraft) {
    await(store().saveSetting(u("chat_draft:new:0"), u("{}")));
    NewTopicDetails details;
    details.attachments = {pdfAttachment("a.png"), pdfAttachment("b.pdf")};
    details.draftKey = u("chat_draft:new:0");
    // The text is empty, so the title has to come from the attachment names. The model m2 differs
    // from the service's own m1 to show that the argument is what gets stored.
    const qint64 id = await(store().createTopicWithMessage(provider, u("m2"), QString(), details));

    const std::vector<ChatTopic> topics = await(store().topics());
    ASSERT_EQ(topics.size(), 1u);
    EXPECT_EQ(topics[0],
              (ChatTopic{id, u("a.png, b.pdf"), provider.id, u("m2"), 1'000, std::nullopt, 0}));
    const std::vector<ChatMessage> messages = await(store().messages(id));
    ASSERT_EQ(messages.size(), 1u);
    const ChatMessage& first = messages[0];
    EXPECT_EQ(first.role, u("user"));
    EXPECT_EQ(first.content, QString());
    // Name and preset are copied from the service into the message, which lets them outlive the
    // service's row.
    EXPECT_EQ(first.providerName, u("Work"));
    EXPECT_EQ(first.providerPresetId, u("openai"));
    EXPECT_EQ(first.modelId, u("m2"));
    EXPECT_EQ(first.attachments, details.attachments);
    EXPECT_EQ(first.totalMs, std::nullopt);
    EXPECT_EQ(setting(u("chat_draft:new:0")), std::nullopt);
    // Missing lists and timings have to be NULL in the table. Read through the store, NULL and an
    // empty list would look the same.
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE search_sources IS NULL AND "
                    "knowledge_sources IS NULL AND first_token_ms IS NULL"),
              1);
}

TEST_F(ChatStoreChats, AFailedCreateWritesNothing) {
    await(store().saveSetting(u("chat_draft:new:5"), u("{}")));
    NewTopicDetails details;
    details.projectId = 5; // no such project: the foreign key refuses the chat
    details.draftKey = u("chat_draft:new:5");
    EXPECT_THROW(await(store().createTopicWithMessage(provider, u("m1"), u("hi"), details)),
                 DatabaseException);
    // Chat, first message and draft removal succeed or fail together: the refused chat leaves no
    // message, and the draft is still there for another attempt.
    EXPECT_EQ(count("SELECT count(*) FROM topics"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
    EXPECT_EQ(setting(u("chat_draft:new:5")), u("{}"));
}

TEST_F(ChatStoreChats, AddMessageStoresEveryColumnMovesTheChatAndDeletesTheDraft) {
    const qint64 chat = newChat();
    // Moved on after the chat was made at 1'000, so the 5'000 found below on chat and message must
    // come from addMessage().
    clock.setNowMs(5'000);
    await(store().saveSetting(u("chat_draft:topic:1"), u("{}")));
    NewMessageDetails details;
    details.searchSources = {{u("T"), u("https://example.com/a"), u("E"), u("2024-01-01")}};
    details.attachments = {pdfAttachment("c.txt")};
    details.knowledgeSources = {{3, u("Doc"), 1, u("x"), std::nullopt}};
    details.firstTokenMs = 120;
    details.totalMs = 900;
    details.inputTokens = 10;
    details.outputTokens = 20;
    details.draftKey = u("chat_draft:topic:1");
    const qint64 id =
        await(store().addMessage(chat, u("assistant"), u("answer"), u("m1"), provider, details));

    const std::vector<ChatMessage> messages = await(store().messages(chat));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_LT(messages[0].id, messages[1].id);
    const ChatMessage& reply = messages[1];
    EXPECT_EQ(reply.id, id);
    EXPECT_EQ(reply.role, u("assistant"));
    EXPECT_EQ(reply.searchSources, details.searchSources);
    EXPECT_EQ(reply.attachments, details.attachments);
    EXPECT_EQ(reply.knowledgeSources, details.knowledgeSources);
    EXPECT_EQ(reply.firstTokenMs, 120);
    EXPECT_EQ(reply.totalMs, 900);
    EXPECT_EQ(reply.inputTokens, 10);
    EXPECT_EQ(reply.outputTokens, 20);
    EXPECT_EQ(await(store().topics())[0].updatedAt, 5'000);
    EXPECT_EQ(setting(u("chat_draft:topic:1")), std::nullopt);
    // Message 1 is the one from newChat(), so the reply is row 2.
    EXPECT_EQ(count("SELECT created_at FROM messages WHERE id = 2"), 5'000);
}

TEST_F(ChatStoreChats, EmptyListsAreStoredAsNullAndReadBackEmpty) {
    const qint64 chat = newChat();
    await(store().addMessage(chat, u("assistant"), u("plain"), u("m1"), provider));
    // Two rows match: the first message from newChat() and the reply. The loop below then shows
    // that NULL reads back as an empty list.
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE search_sources IS NULL AND attachments "
                    "IS NULL AND knowledge_sources IS NULL"),
              2);
    for (const ChatMessage& message : await(store().messages(chat))) {
        EXPECT_TRUE(message.searchSources.isEmpty());
        EXPECT_TRUE(message.attachments.isEmpty());
        EXPECT_TRUE(message.knowledgeSources.isEmpty());
    }
}

TEST_F(ChatStoreChats, AFailedAddKeepsTheChatsTimeAndTheDraft) {
    const qint64 chat = newChat();
    await(store().saveSetting(u("chat_draft:topic:1"), u("{}")));
    // The time moves on before the failing call, so a chat still at 1'000 shows that the call left
    // it alone.
    clock.setNowMs(9'000);
    NewMessageDetails details;
    details.draftKey = u("chat_draft:topic:1");
    // A chat that does not exist: the message's foreign key fails the transaction.
    EXPECT_THROW(await(store().addMessage(chat + 1, u("user"), u("x"), u("m1"), provider, details)),
                 DatabaseException);
    EXPECT_EQ(setting(u("chat_draft:topic:1")), u("{}"));
    EXPECT_EQ(await(store().topics())[0].updatedAt, 1'000);
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
}

// Damaged knowledge sources fail the read; damaged attachments only leave their message without
// them (and say so), damaged web sources only empty them. No row is ever rewritten.
TEST_F(ChatStoreChats, DamagedJsonColumnsFailTheReadOrDropTheirValueAndLeaveTheRow) {
    const qint64 chat = newChat();
    enum class Read { fails, dropsAttachments, emptiesSources };
    struct Case {
        const char* column;
        const char* value;
        Read read;
    };
    const Case cases[] = {
        {"attachments", "[{\"name\":\"a\"}]", Read::dropsAttachments},
        {"attachments", "not json", Read::dropsAttachments},
        {"attachments", "{}", Read::dropsAttachments},
        {"knowledge_sources", "[{\"documentId\":\"1\"}]", Read::fails},
        {"knowledge_sources", "[", Read::fails},
        {"search_sources", "[", Read::emptiesSources},
        {"search_sources", "[{\"title\":1}]", Read::emptiesSources},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.value);
        const std::string sql =
            std::string("UPDATE messages SET ") + c.column + " = ?, search_sources = " +
            (std::string(c.column) == "search_sources" ? "search_sources" : "NULL");
        const QString value = u(c.value);
        temp.query([sql, value](SqliteConnection& connection) {
            connection.execute(sql, value);
            return 0;
        });
        // Here the read fails as a whole, and the exception names the row so that a caller can
        // tell which message is damaged. The try block is needed to inspect that exception, with
        // ADD_FAILURE for the case where nothing is thrown.
        if (c.read == Read::fails) {
            try {
                await(store().messages(chat));
                ADD_FAILURE() << "the read should fail";
            } catch (const ChatDataException& error) {
                EXPECT_EQ(error.messageId(), 1);
                EXPECT_FALSE(error.message().isEmpty());
            }
        } else {
            const auto messages = await(store().messages(chat));
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(messages[0].searchSources.isEmpty());
            EXPECT_TRUE(messages[0].attachments.isEmpty());
            // The flag is what tells damaged attachments from none, as the list is empty in both
            // cases.
            EXPECT_EQ(messages[0].attachmentsUnreadable, c.read == Read::dropsAttachments);
            EXPECT_EQ(messages[0].content, u("hello"));
        }
        if (c.read != Read::emptiesSources) {
            const QString column = u(c.column);
            const auto stored = temp.query([column](SqliteConnection& connection) {
                return connection.queryText("SELECT " + column.toStdString() +
                                            " FROM messages WHERE id = 1");
            });
            EXPECT_EQ(stored, value) << "the row is never rewritten";
        }
        // Puts the row back to a readable state. Damage left in one column would decide the
        // outcome of the next case.
        exec("UPDATE messages SET attachments = NULL, knowledge_sources = NULL, "
             "search_sources = NULL");
    }
}

TEST_F(ChatStoreChats, RowsOfTheWrongTypeFailTheRead) {
    const qint64 chat = newChat();
    // SQLite accepts values of another type in these columns, so a plain UPDATE can put text or a
    // fraction where the reader expects a whole number.
    for (const char* update :
         {"UPDATE messages SET created_at = 'soon'", "UPDATE messages SET provider_id = 1.5",
          "UPDATE messages SET total_ms = 'x'"}) {
        SCOPED_TRACE(update);
        // Undoes the previous damage. The good read that follows shows that the later failure
        // comes from this update alone.
        exec("UPDATE messages SET created_at = 1, provider_id = NULL, total_ms = NULL");
        ASSERT_EQ(await(store().messages(chat)).size(), 1u);
        exec(update);
        EXPECT_THROW(await(store().messages(chat)), ChatDataException);
    }
}

TEST_F(ChatStoreChats, TopicsAreListedPinnedFirstThenByLastChange) {
    const qint64 a = newChat("a");
    clock.setNowMs(2'000);
    const qint64 b = newChat("b");
    const qint64 c = newChat("c"); // same time as b: the higher id first
    clock.setNowMs(3'000);
    const qint64 d = newChat("d");
    // Ids 1 and 2 are a and b. The later pin comes first, so b with 70 precedes a with 50. The
    // unpinned chats follow by time, d at 3'000 before c at 2'000.
    exec("UPDATE topics SET pinned_at = 50 WHERE id = 1");
    exec("UPDATE topics SET pinned_at = 70 WHERE id = 2");
    std::vector<qint64> order;
    for (const ChatTopic& topic : await(store().topics())) {
        order.push_back(topic.id);
    }
    EXPECT_EQ(order, (std::vector<qint64>{b, a, d, c}));
}

TEST_F(ChatStoreChats, UpdateTopicSetsTheGivenFieldsAndAlwaysTheTime) {
    const qint64 chat = newChat();
    clock.setNowMs(4'000);
    // An empty set of changes keeps title, service and model, yet still moves the time to 4'000.
    await(store().updateTopic(chat, {}));
    EXPECT_EQ(await(store().topics())[0],
              (ChatTopic{chat, u("hello"), provider.id, u("m1"), 4'000, std::nullopt, 0}));
    clock.setNowMs(6'000);
    // Fields left unset in the changes keep their value, here the service.
    TopicChanges changes;
    changes.title = u("Renamed");
    changes.model = u("m9");
    await(store().updateTopic(chat, changes));
    EXPECT_EQ(await(store().topics())[0],
              (ChatTopic{chat, u("Renamed"), provider.id, u("m9"), 6'000, std::nullopt, 0}));
}

TEST_F(ChatStoreChats, TheGeneratedTitleLandsOnlyOnTheFirstTitle) {
    const qint64 chat = newChat("first words");
    clock.setNowMs(8'000);
    // The second argument is the title the caller believes is stored, and the new one is written
    // only if that still holds. A rename made while a title was being generated therefore wins.
    EXPECT_TRUE(await(store().updateTopicTitleIfUnchanged(chat, u("first words"), u("Generated"))));
    EXPECT_EQ(await(store().topics())[0].title, u("Generated"));
    EXPECT_EQ(await(store().topics())[0].updatedAt, 1'000) << "the title alone changes";

    TopicChanges rename;
    rename.title = u("Mine");
    await(store().updateTopic(chat, rename));
    // By now the stored title is Mine, so the expected Generated no longer matches and the call
    // reports false without writing.
    EXPECT_FALSE(await(store().updateTopicTitleIfUnchanged(chat, u("Generated"), u("Later"))));
    EXPECT_EQ(await(store().topics())[0].title, u("Mine"));
    // A chat that does not exist is also reported as false, not as an exception.
    EXPECT_FALSE(await(store().updateTopicTitleIfUnchanged(chat + 7, u("Mine"), u("Later"))));
}

TEST_F(ChatStoreChats, AChatWhoseServiceWasDeletedKeepsItsMessagesService) {
    const qint64 chat = newChat();
    // Deleting by SQL goes past the store. The chat then reads back without a service, while the
    // message row still holds the old id and its own copy of name and preset.
    exec("DELETE FROM providers");
    const std::vector<ChatTopic> topics = await(store().topics());
    EXPECT_EQ(topics[0].providerId, std::nullopt);
    EXPECT_EQ(count("SELECT provider_id FROM messages"), provider.id);
    const ChatMessage message = await(store().messages(chat))[0];
    EXPECT_EQ(message.providerName, u("Work"));
    EXPECT_EQ(message.providerPresetId, u("openai"));
}

TEST_F(ChatStoreChats, AServiceWithoutPresetStoresNoPresetId) {
    // The copy keeps the id of the service row, whose preset is openai. Reading back no preset
    // thus shows that the value comes from the passed config, not from that row.
    ProviderConfig custom = provider;
    custom.presetId.reset();
    custom.name = u("Custom");
    const qint64 chat = await(store().createTopicWithMessage(custom, u("m1"), u("x")));
    EXPECT_EQ(await(store().messages(chat))[0].providerPresetId, std::nullopt);
    EXPECT_EQ(await(store().topics())[0].pinnedAt, 0);
}
