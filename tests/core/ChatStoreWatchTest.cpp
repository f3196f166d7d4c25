/*
 * Feeds watch conversation turns as JSON to saveWatchTurn and checks which chats, messages and
 * settings result. The fixture joins a temporary store to a manual clock, and the tests read the
 * outcome back through raw SQL or the store's own getters. Order matters: the store remembers the
 * next sequence it expects for a conversation, so a turn is stored, passed over as a repeat or
 * refused depending on what came before. Malformed turns fail with FormatException, well-formed
 * ones at the wrong time with StateError.
 */
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "support/Async.h"
#include "support/ManualClock.h"
#include "support/TempChatStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

const char* conversation = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// Builds a valid turn that tests then alter one field at a time. createdAt follows the sequence,
// so updated_at shows which turn wrote last: turn 1 gives 1001. The uneven whitespace in the
// transcript separates the title, which is tidied, from the message, which is not.
Json turn(int sequence, const char* id) {
    return Json{{"id", id},
                {"conversationId", conversation},
                {"sequence", sequence},
                {"transcript", "What is   the weather\ntoday in the mountains near the lake?"},
                {"answer", "Sunny."},
                {"model", "model-w"},
                {"providerName", "Service"},
                {"createdAt", 1000 + sequence}};
}

// n must be 0 to 3, the range of the table.
const char* turnId(int n) {
    static const char* ids[] = {
        "00000000-0000-4000-8000-000000000000", "00000000-0000-4000-8000-000000000001",
        "00000000-0000-4000-8000-000000000002", "00000000-0000-4000-8000-000000000003"};
    return ids[n];
}

class ChatStoreWatch : public ::testing::Test {
protected:
    void SetUp() override { store().setClock(&clock); }
    ChatStore& store() { return *temp.store; }
    // Reads the first column of the first row, so the query must yield a row. SQL NULL comes back
    // as -1, which lets a test expect a missing reference as a plain number.
    qint64 scalar(const char* sql) {
        // The job captures its own copy of the text and so does not depend on the caller's
        // pointer.
        const std::string text = sql;
        auto job = [text](SqliteConnection& c) {
            auto s = c.prepare(text);
            s.step();
            return s.isNull(0) ? qint64(-1) : s.columnInt64(0);
        };
        return temp.query(job);
    }
    QString textOf(const char* sql) {
        const std::string text = sql;
        auto job = [text](SqliteConnection& c) {
            auto s = c.prepare(text);
            s.step();
            return s.columnText(0);
        };
        return temp.query(job);
    }
    std::optional<QString> get(const QString& key) { return await(store().setting(key)); }

    // Declared before temp, and so destroyed after it: the store is given this clock's address and
    // must not outlive it.
    ManualClock clock;
    TempChatStore temp;
};

TEST_F(ChatStoreWatch, TheFirstTurnCreatesTheChatAndTurnsFollowInSequence) {
    await(store().saveWatchTurn(turn(0, turnId(0))));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM topics"), 1);
    // Runs of whitespace become single spaces and the title stops after 28 characters plus an
    // ellipsis, while the message content checked below keeps the transcript as sent.
    EXPECT_EQ(textOf("SELECT title FROM topics"), QStringLiteral("What is the weather today in…"));
    EXPECT_EQ(scalar("SELECT updated_at FROM topics"), 1000);
    EXPECT_EQ(textOf("SELECT group_concat(role || ':' || content, '|') FROM messages"),
              QStringLiteral("user:What is   the weather\ntoday in the mountains near the "
                             "lake?|assistant:Sunny."));
    // The setting holds the next expected sequence, not the last stored one: after turn 0 it is 1.
    EXPECT_EQ(get(settingsKeys::watchSequence(QString::fromUtf8(conversation))),
              QStringLiteral("1"));
    // The conversation's setting links the watch's id to the topic's row id, written as decimal
    // text.
    const qint64 chat = scalar("SELECT id FROM topics");
    EXPECT_EQ(get(settingsKeys::watchConversation(QString::fromUtf8(conversation))),
              QString::number(chat));
    EXPECT_EQ(await(store().watchTopicIds()), (QSet<qint64>{chat}));

    try {
        // Turn 1 is expected here, so turn 2 is refused as waiting. The count of 4 messages
        // further down shows that it left nothing behind.
        await(store().saveWatchTurn(turn(2, turnId(2))));
        ADD_FAILURE() << "a turn ahead of the sequence was stored";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), T(QStringLiteral("i18n.watch_sync_waiting")));
    }
    Json next = turn(1, turnId(1));
    // This flag alone puts the chat among the searched topics; the turn carries no sources.
    next["searchUsed"] = true;
    await(store().saveWatchTurn(next));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM topics"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 4);
    EXPECT_EQ(scalar("SELECT updated_at FROM topics"), 1001);
    EXPECT_EQ(await(store().searchedTopicIds()), (QSet<qint64>{chat}));
    // The very turn refused above is accepted now that turn 1 is in. Three turns at two messages
    // each make 6.
    await(store().saveWatchTurn(turn(2, turnId(2))));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 6);
}

TEST_F(ChatStoreWatch, ARepeatedDeliveryChangesNothing) {
    await(store().saveWatchTurn(turn(0, turnId(0))));
    await(store().saveWatchTurn(turn(1, turnId(1))));
    await(store().saveWatchTurn(turn(0, turnId(0)))); // behind, but already stored: no error
    await(store().saveWatchTurn(turn(1, turnId(1))));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 4);
    // Repeats do not move the counter: it stays at 2 after turns 0 and 1, however often they
    // arrive.
    EXPECT_EQ(get(settingsKeys::watchSequence(QString::fromUtf8(conversation))),
              QStringLiteral("2"));
    // Behind the sequence and never stored: refused.
    EXPECT_THROW(await(store().saveWatchTurn(turn(0, turnId(3)))), StateError);
}

TEST_F(ChatStoreWatch, OnlyAnAppleWatchMayStartAConversationPastItsFirstTurn) {
    // The conversation is unknown and the turn names no source, so starting at 3 is refused and no
    // topic appears. With the source set below, the same turn is stored and the counter starts
    // from it: 3 + 1 = 4.
    EXPECT_THROW(await(store().saveWatchTurn(turn(3, turnId(3)))), StateError);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM topics"), 0);
    Json late = turn(3, turnId(3));
    late["source"] = "apple-watch";
    await(store().saveWatchTurn(late));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM topics"), 1);
    EXPECT_EQ(get(settingsKeys::watchSequence(QString::fromUtf8(conversation))),
              QStringLiteral("4"));
}

TEST_F(ChatStoreWatch, AnUnknownServiceStoresNullAndADeletedChatIsCreatedAgain) {
    Json first = turn(0, turnId(0));
    // No provider 42 exists yet. The reference is stored as NULL, but the service's name and
    // preset id are kept as text on both messages.
    first["providerId"] = 42;
    first["providerPresetId"] = "preset";
    first["createdAt"] = "yesterday"; // not an integer: the current time
    clock.setNowMs(5555);
    await(store().saveWatchTurn(first));
    EXPECT_EQ(scalar("SELECT provider_id FROM topics"), -1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE provider_id IS NULL AND provider_name = "
                     "'Service' AND provider_preset_id = 'preset' AND created_at = 5555"),
              2);
    EXPECT_EQ(scalar("SELECT updated_at FROM topics"), 5555);

    auto known = [](SqliteConnection& c) {
        // Creates the provider and deletes the chat directly in SQL. Turn 1 is still accepted
        // afterwards, because the expected sequence is kept in the settings and not in the topic.
        c.exec("INSERT INTO providers (id, name, protocol, base_url, model) VALUES "
               "(42, 'S', 'openai_chat', 'https://s.example', 'm')");
        c.exec("DELETE FROM topics");
    };
    temp.query(known);
    Json second = turn(1, turnId(1));
    second["providerId"] = 42;
    await(store().saveWatchTurn(second));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM topics"), 1);
    EXPECT_EQ(scalar("SELECT provider_id FROM topics"), 42);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE provider_id = 42"), 2);
}

TEST_F(ChatStoreWatch, MalformedTurnsAreRefusedBeforeTheDatabase) {
    // Each entry spoils one field of an otherwise valid turn, so a failure points at that field.
    // The second conversationId is one digit short, and the long transcript and answer are one
    // character past the lengths accepted further down.
    const std::vector<std::pair<const char*, Json>> cases{
        {"id", "NOT-A-UUID"},
        {"id", 5},
        {"conversationId", "cccccccc-cccc-4ccc-8ccc-ccccccccccc"},
        {"sequence", -1},
        {"sequence", 1.5},
        {"sequence", "0"},
        {"transcript", " \t\n "},
        {"transcript", std::string(10001, 'a')},
        {"answer", ""},
        {"answer", std::string(100001, 'a')},
        {"model", ""},
        {"model", std::string(501, 'm')},
        {"providerName", std::string(201, 'p')},
        {"providerName", nullptr},
    };
    for (const auto& [key, value] : cases) {
        // Built anew each round, so that one bad field does not carry over into the next case.
        Json bad = turn(0, turnId(0));
        bad[key] = value;
        try {
            await(store().saveWatchTurn(bad));
            ADD_FAILURE() << key << " accepted";
        } catch (const FormatException& error) {
            EXPECT_EQ(error.message(), T(QStringLiteral("i18n.invalid_watch_conversation_data")));
        }
    }
    // A number whose successor does not fit could never be followed, not even from an Apple
    // watch, which may start a conversation at any turn.
    Json last = turn(0, turnId(0));
    last["sequence"] = std::numeric_limits<std::int64_t>::max();
    last["source"] = "apple-watch";
    EXPECT_THROW(await(store().saveWatchTurn(last)), FormatException);
    EXPECT_THROW(await(store().saveWatchTurn(Json::array())), FormatException);
    // Must be checked before the valid turn below is stored: the refused turns may leave neither a
    // counter nor a chat.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM topics"), 0);

    // The limits themselves are allowed, and an empty provider name is accepted where null was
    // refused.
    Json edge = turn(0, turnId(0));
    edge["providerName"] = "";
    edge["transcript"] = std::string(10000, 'a');
    edge["answer"] = std::string(100000, 'a');
    await(store().saveWatchTurn(edge));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 2);

    // Needs an id of its own, as turnId(0) is stored by now and would count as a repeat. The
    // sequence is the highest that still has a successor: its counter becomes the largest 64-bit
    // value.
    Json highest = turn(0, turnId(1));
    highest["conversationId"] = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
    highest["sequence"] = std::numeric_limits<std::int64_t>::max() - 1;
    highest["source"] = "apple-watch";
    await(store().saveWatchTurn(highest));
    EXPECT_EQ(
        get(settingsKeys::watchSequence(QStringLiteral("dddddddd-dddd-4ddd-8ddd-dddddddddddd"))),
        QStringLiteral("9223372036854775807"));
}

} // namespace
