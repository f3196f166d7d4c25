/*
 * Checks the draft keys and the JSON form of a draft, then the store that queues draft writes to
 * the settings table. Writes belong to an epoch that is itself a settings row: refreshEpoch() has
 * to run first, and a write whose epoch is missing or gone is dropped without an error. Queued
 * writes run in call order, and each looks for its topic or project at the time it writes. Tests
 * see the outcome either as the raw row through row() or through read(), which waits for the queue
 * first.
 */
#include "chat/ChatDraftStore.h"
#include "chat/ChatDraft.h"
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "support/Async.h"
#include "support/SequenceUuids.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"

#include <QCoroTask>

#include <gtest/gtest.h>

namespace {

using testsupport::u;

// The default size, the estimate of 2048 and the fixed file name appear word for word in the JSON
// expected by the encoding test, so they have to change together.
ChatAttachment draftAttachment(const char* name, qint64 size = 10) {
    return {u(name), u("0b6a3d4e-1f2a-4b3c-8d4e-5f6a7b8c9d0e.png"), u("image/png"), size, 2048};
}

ChatDraft draft(const char* text) {
    ChatDraft result;
    result.text = u(text);
    return result;
}

} // namespace

TEST(ChatDraftRecord, KeysAndTheirPattern) {
    EXPECT_EQ(chatDraftKey(12), u("chat_draft:topic:12"));
    EXPECT_EQ(chatDraftKey(std::nullopt, 7), u("chat_draft:new:7"));
    // With neither a topic nor a project the owner is 0, a new chat outside projects.
    EXPECT_EQ(chatDraftKey(), u("chat_draft:new:0"));
    // The topic wins when both are given: 12 and 7 give the key of topic 12, and the project is
    // ignored.
    EXPECT_EQ(chatDraftKey(12, 7), u("chat_draft:topic:12"));
    struct Case {
        const char* key;
        bool valid;
    };
    // A topic number must not start with 0, so "0" and "01" fail, while a new chat takes any
    // digits, such as "0" and "007". The whole string has to match in exact case: a leading space
    // or a trailing newline is enough to refuse it.
    const Case cases[] = {
        {"chat_draft:topic:1", true},  {"chat_draft:topic:120", true},
        {"chat_draft:new:0", true},    {"chat_draft:new:007", true},
        {"chat_draft:topic:0", false}, {"chat_draft:topic:01", false},
        {"chat_draft:new:-1", false},  {"chat_draft:new:", false},
        {"chat_draft:topic:", false},  {"chat_draft:new:1\n", false},
        {" chat_draft:new:1", false},  {"chat_draft:project:1", false},
        {"chat_draft:new:1x", false},  {"CHAT_DRAFT:new:1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidChatDraftKey(u(c.key)), c.valid) << c.key;
    }
}

TEST(ChatDraftRecord, EncodeDecodeAndEmptiness) {
    EXPECT_TRUE(ChatDraft{}.isEmpty());
    // A single space counts as content; blank text is not trimmed away before the check.
    EXPECT_FALSE(draft(" ").isEmpty());
    const ChatDraft hi{u("hi"), {draftAttachment("a.png")}};
    // Compared as exact text, so the order and names of the JSON fields are part of the stored
    // format.
    EXPECT_EQ(hi.encode(), u(R"({"text":"hi","attachments":[{"name":"a.png","fileName":)"
                             R"("0b6a3d4e-1f2a-4b3c-8d4e-5f6a7b8c9d0e.png","mimeType":"image/png",)"
                             R"("size":10,"estimatedTokens":2048}]})"));
    EXPECT_EQ(ChatDraft::decode(hi.encode()), hi);
    // A missing value means an empty draft, but a value that is present has to be complete: even
    // the empty string or a record without "attachments" throws.
    EXPECT_EQ(ChatDraft::decode(std::nullopt), ChatDraft{});
    for (const char* bad :
         {"", "[]", R"({"text":"x"})", R"({"text":1,"attachments":[]})", R"({"attachments":[]})",
          R"({"text":"x","attachments":{}})", R"({"text":"x","attachments":[{"name":"a"}]})"}) {
        EXPECT_THROW(ChatDraft::decode(u(bad)), TypeError) << bad;
    }
}

namespace {

// Gives each test its own database with the owners that draft keys refer to: project 7 and topic
// 1. No epoch is set up here, so a test that expects a save to land has to call refreshEpoch()
// itself.
class ChatDrafts : public ::testing::Test {
protected:
    // The job is passed as a named value (see Database::run).
    template <typename F> auto query(F job) { return await(temp.store->run(job)); }
    void SetUp() override {
        exec("INSERT INTO providers (id, name, protocol, base_url, model) "
             "VALUES (1, 'S', 'openai_chat', 'https://a.example/v1', 'm')");
        exec("INSERT INTO projects (id, name) VALUES (7, 'P')");
        exec("INSERT INTO topics (id, title, provider_id, model, updated_at) "
             "VALUES (1, 't', 1, 'm', 1)");
    }
    void exec(const char* sql) {
        // Copied into a string that the job captures by value, so the job does not depend on the
        // caller's pointer.
        const std::string text = sql;
        query([text](SqliteConnection& c) {
            c.exec(text);
            return 0;
        });
    }
    std::optional<QString> row(const char* key) { return await(temp.store->setting(u(key))); }

    TempChatStore temp;
    SequenceUuids uuids;
    // Built from temp and uuids, so it has to be declared after them: members are constructed in
    // this order and destroyed in reverse.
    ChatDraftStore drafts{*temp.store, uuids};
};

} // namespace

TEST_F(ChatDrafts, WrongKeysAndOversizedSelectionsFailAtTheCall) {
    await(drafts.refreshEpoch());
    for (const char* key : {"chat_draft:topic:0", "chat_draft:topic:01", "chat_draft:new:-3"}) {
        // The task is not awaited, so only an exception thrown by the call itself reaches the
        // handler. One kept for the completion would go unseen and end in ADD_FAILURE.
        try {
            (void)drafts.save(u(key), draft("x"));
            ADD_FAILURE() << key;
        } catch (const FormatException& error) {
            EXPECT_EQ(error.message(), u("Draft key"));
        }
        EXPECT_THROW(await(drafts.read(u(key))), FormatException);
    }
    // The third argument, the key a draft moves away from, has to be a valid key too.
    EXPECT_THROW((void)drafts.save(u("chat_draft:new:0"), draft("x"), u("bad")), FormatException);
    ChatDraft tooMany = draft("x");
    for (int i = 0; i < 10; ++i) {
        tooMany.attachments.append(draftAttachment("a.png"));
    }
    EXPECT_THROW((void)drafts.save(u("chat_draft:new:0"), tooMany), AttachmentException);
    // Refused calls leave nothing in the queue.
    EXPECT_EQ(drafts.pending(), 0);
}

TEST_F(ChatDrafts, SavesBeforeTheFirstEpochAreDropped) {
    // Completes normally although nothing is stored; a caller cannot tell a dropped write from its
    // completion.
    await(drafts.save(u("chat_draft:new:0"), draft("early")));
    EXPECT_EQ(row("chat_draft:new:0"), std::nullopt);
    EXPECT_EQ(drafts.epoch(), std::nullopt);
    // The result tells whether a known epoch was replaced. Taking the first one gives false, and
    // so does finding the same one again.
    EXPECT_FALSE(await(drafts.refreshEpoch()));
    EXPECT_EQ(drafts.epoch(), u("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(row("chat_draft_epoch"), drafts.epoch());
    EXPECT_FALSE(await(drafts.refreshEpoch())) << "the same epoch";
    await(drafts.save(u("chat_draft:new:0"), draft("later")));
    EXPECT_EQ(await(drafts.read(u("chat_draft:new:0"))), draft("later"));
}

TEST_F(ChatDrafts, BlankTextIsKeptAndTheEmptyDraftRemovesTheRow) {
    await(drafts.refreshEpoch());
    await(drafts.save(u("chat_draft:topic:1"), draft("   ")));
    EXPECT_EQ(await(drafts.read(u("chat_draft:topic:1"))), draft("   "));
    // Saving an empty draft deletes the row instead of storing empty JSON, and a later read turns
    // the missing row into an empty draft again.
    await(drafts.save(u("chat_draft:topic:1"), ChatDraft{}));
    EXPECT_EQ(row("chat_draft:topic:1"), std::nullopt);
    EXPECT_EQ(await(drafts.read(u("chat_draft:topic:1"))), ChatDraft{});
}

TEST_F(ChatDrafts, OwnersAreCheckedInsideTheWrite) {
    await(drafts.refreshEpoch());
    // Queued before the deletion finishes, run after it: nothing comes back.
    // The write before it holds the chain, so the deletion's job is queued first.
    auto before = drafts.save(u("chat_draft:new:0"), draft("before"));
    auto late = drafts.save(u("chat_draft:topic:1"), draft("late"));
    exec("DELETE FROM topics WHERE id = 1");
    // The save ends without an error even though its topic is gone; the missing row below is the
    // only sign.
    await(std::move(late));
    await(std::move(before));
    EXPECT_EQ(row("chat_draft:topic:1"), std::nullopt);

    await(drafts.save(u("chat_draft:topic:5"), draft("x")));
    await(drafts.save(u("chat_draft:new:8"), draft("x")));
    // Twenty digits pass the key pattern but exceed the largest 64-bit number,
    // 9223372036854775807. Such an owner counts as missing, so the write is dropped rather than
    // failing.
    await(drafts.save(u("chat_draft:new:99999999999999999999"), draft("x")));
    EXPECT_EQ(row("chat_draft:topic:5"), std::nullopt);
    EXPECT_EQ(row("chat_draft:new:8"), std::nullopt);
    EXPECT_EQ(row("chat_draft:new:99999999999999999999"), std::nullopt);
    // Owner 0, a new chat outside projects, needs no row.
    await(drafts.save(u("chat_draft:new:0"), draft("x")));
    await(drafts.save(u("chat_draft:new:7"), draft("x")));
    EXPECT_TRUE(row("chat_draft:new:0").has_value());
    EXPECT_TRUE(row("chat_draft:new:7").has_value());
}

TEST_F(ChatDrafts, MovingANewChatDraftLeavesOnlyTheTarget) {
    await(drafts.refreshEpoch());
    await(drafts.save(u("chat_draft:new:0"), draft("moving")));
    // The third argument names the old key, whose row is removed along with writing the new one.
    await(drafts.save(u("chat_draft:new:7"), draft("moving"), u("chat_draft:new:0")));
    EXPECT_EQ(row("chat_draft:new:0"), std::nullopt);
    EXPECT_EQ(await(drafts.read(u("chat_draft:new:7"))), draft("moving"));
    // A move onto the same key must not remove the row it has just written.
    await(drafts.save(u("chat_draft:new:7"), draft("same"), u("chat_draft:new:7")));
    EXPECT_EQ(await(drafts.read(u("chat_draft:new:7"))), draft("same"));
}

TEST_F(ChatDrafts, ClearingTheEpochDropsWritesOfTheOldGeneration) {
    await(drafts.refreshEpoch());
    // This removes the epoch row as well, while the store object still holds the old epoch in
    // memory. The next save finds that the two no longer agree and writes nothing.
    exec("DELETE FROM settings");
    await(drafts.save(u("chat_draft:new:0"), draft("old generation")));
    EXPECT_EQ(row("chat_draft:new:0"), std::nullopt);
    // True this time, because the known epoch was replaced by a new one, the second identifier of
    // the sequence. Saves land again from here on.
    EXPECT_TRUE(await(drafts.refreshEpoch()));
    EXPECT_FALSE(await(drafts.refreshEpoch()));
    EXPECT_EQ(drafts.epoch(), u("00000000-0000-4000-8000-000000000002"));
    await(drafts.save(u("chat_draft:new:0"), draft("new generation")));
    EXPECT_EQ(await(drafts.read(u("chat_draft:new:0"))), draft("new generation"));
}

TEST_F(ChatDrafts, WritesRunInOrderAndAFailureStaysWithItsOwnCompletion) {
    await(drafts.refreshEpoch());
    // Makes the database itself refuse one key, so the write fails while running, after its
    // arguments have passed the checks made at the call.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'chat_draft:topic:1' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Queued together and never awaited one by one: call order decides the last value.
    auto first = drafts.save(u("chat_draft:new:0"), draft("one"));
    auto failing = drafts.save(u("chat_draft:topic:1"), draft("never"));
    (void)drafts.save(u("chat_draft:new:0"), draft("two")); // dropped, still runs
    auto last = drafts.save(u("chat_draft:new:0"), draft("three"));
    // The write whose task was thrown away counts too: dropping the task does not cancel the
    // write.
    EXPECT_EQ(drafts.pending(), 4);
    // The read waits for all four.
    EXPECT_EQ(await(drafts.read(u("chat_draft:new:0"))), draft("three"));
    EXPECT_EQ(drafts.pending(), 0);
    // The tasks are awaited only after the queue has emptied, and the failure is still kept for
    // its own caller. Its neighbours on either side complete normally, and the read above did not
    // throw either.
    EXPECT_NO_THROW(await(std::move(first)));
    EXPECT_THROW(await(std::move(failing)), DatabaseException);
    EXPECT_NO_THROW(await(std::move(last)));
    EXPECT_EQ(row("chat_draft:topic:1"), std::nullopt);
}

TEST_F(ChatDrafts, AStoredDraftThatDoesNotDecodeFailsTheRead) {
    // Written past the draft store, since save() would not produce a record without attachments.
    // The read has to report it rather than return an empty draft.
    await(temp.store->saveSetting(u("chat_draft:new:0"), u("{\"text\":\"x\"}")));
    EXPECT_THROW(await(drafts.read(u("chat_draft:new:0"))), TypeError);
}

TEST_F(ChatDrafts, StoringTheMessageDeletesItsDraft) {
    await(drafts.refreshEpoch());
    await(drafts.save(u("chat_draft:topic:1"), draft("to send")));
    ProviderConfig provider;
    provider.id = 1;
    provider.name = u("S");
    NewMessageDetails details;
    // Naming the draft here makes storing the message delete it as well; no call to the draft
    // store is needed between sending and the empty read.
    details.draftKey = chatDraftKey(1);
    await(temp.store->addMessage(1, u("user"), u("to send"), u("m"), provider, details));
    EXPECT_EQ(await(drafts.read(u("chat_draft:topic:1"))), ChatDraft{});
}

TEST_F(ChatDrafts, AWriteAtOnceGoesAheadOfTheQueueAndOlderQueuedWritesOfItsKeyStoreNothing) {
    await(drafts.refreshEpoch());
    // The first write is on the database thread; the second waits in the queue behind it.
    auto first = drafts.save(u("chat_draft:new:0"), draft("one"));
    auto older = drafts.save(u("chat_draft:new:0"), draft("older"));
    auto other = drafts.save(u("chat_draft:topic:1"), draft("another key"));
    // Overtakes the two writes still waiting. When "older" gets its turn it stores nothing, as a
    // newer value of its key is already there; otherwise it would end up as the last value.
    auto final = drafts.saveAtOnce(u("chat_draft:new:0"), draft("final"));
    await(std::move(final));
    await(std::move(first));
    // An overtaken write still completes without an error, so whoever awaits it is not left
    // hanging.
    await(std::move(older));
    await(std::move(other));
    EXPECT_EQ(row("chat_draft:new:0"), draft("final").encode());
    EXPECT_EQ(row("chat_draft:topic:1"), draft("another key").encode()) << "other keys land";
    EXPECT_THROW(await(drafts.saveAtOnce(u("chat_draft:bad"), draft("x"))), FormatException);
}

TEST_F(ChatDrafts, AWriteAtOnceLandsWhenTheStoreClosesWithoutTheEventLoop) {
    await(drafts.refreshEpoch());
    (void)drafts.save(u("chat_draft:new:0"), draft("one"));
    (void)drafts.save(u("chat_draft:new:0"), draft("queued"));
    (void)drafts.saveAtOnce(u("chat_draft:new:0"), draft("final"));
    // Nothing was awaited since the three calls, so the event loop had no chance to move the queue
    // along. The final draft survives only if its write was handed to the database during the
    // call.
    temp.reopen();
    EXPECT_EQ(row("chat_draft:new:0"), draft("final").encode());
}
