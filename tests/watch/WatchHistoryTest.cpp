// The texts the watch sends, read without a database: its own conversation and a turn's JSON.
#include "watch/WatchHistory.h"

#include "core/Errors.h"
#include "watch/WatchChatException.h"

#include <gtest/gtest.h>

namespace {

// The one message expected for every refusal in the table below, whether the history or the model
// is at fault.
const QString contextKey = QStringLiteral("i18n.invalid_watch_conversation_context");

// `content` is a std::string so that the long texts can be built by size and passed without a
// conversion.
Json historyItem(const char* role, const std::string& content) {
    return Json{{"role", role}, {"content", content}};
}

// A conversation of `count` items that alternate and end with the user's.
std::string conversation(int count) {
    // The role follows from the distance to the end: an odd `count - i` gives the user. With a
    // count of 2, item 0 has distance 2 and is the assistant's, item 1 has distance 1 and is the
    // user's. So 25 items begin with the user and 26 begin with the assistant.
    Json items = Json::array();
    for (int i = 0; i < count; ++i) {
        items.push_back(historyItem((count - i) % 2 == 1 ? "user" : "assistant", "text"));
    }
    return items.dump();
}

// Turns the outcome into a text, so that acceptance and refusal can be compared in one table.
// Another exception type is not caught and fails the test, which means that even broken JSON has
// to come out of `checked` as a WatchChatException.
QString failureOf(const QString& history, const QString& model) {
    try {
        (void)watchHistory::checked(history, model);
        return QStringLiteral("accepted");
    } catch (const WatchChatException& e) {
        return e.message();
    }
}

} // namespace

TEST(WatchHistory, AcceptsTheBoundsAndRefusesEverythingPastThem) {
    const QString model = QStringLiteral("m");
    // Plain ASCII, so bytes and UTF-16 units are equal in number: this is exactly 100,000 units,
    // and one more "x" makes 100,001.
    const std::string longContent(100'000, 'x');
    struct Case {
        const char* name;
        std::string history;
        QString model;
        bool accepted;
    };
    // The limits come in pairs, the last accepted value and the first refused one: 25 and 26
    // items, 100,000 and 100,001 units of content, 500 and 501 units of model name. The model
    // cases use a valid history of one item, so the refusal comes from the model alone.
    const Case cases[] = {
        {"25 items", conversation(25), model, true},
        {"26 items", conversation(26), model, false},
        {"no items", "[]", model, false},
        {"not JSON", "[{", model, false},
        {"an object", R"({"role":"user","content":"a"})", model, false},
        {"numbers", "[1,2]", model, false},
        {"a system role",
         Json::array({historyItem("system", "a"), historyItem("user", "b")}).dump(), model, false},
        {"content of 100,000 units", Json::array({historyItem("user", longContent)}).dump(), model,
         true},
        {"content of 100,001 units", Json::array({historyItem("user", longContent + "x")}).dump(),
         model, false},
        {"a content of 5", R"([{"role":"user","content":5}])", model, false},
        {"no content", R"([{"role":"user"}])", model, false},
        {"ends with the assistant",
         Json::array({historyItem("user", "a"), historyItem("assistant", "b")}).dump(), model,
         false},
        {"a model of 500 units", conversation(1), QString(500, u'm'), true},
        {"a model of 501 units", conversation(1), QString(501, u'm'), false},
        {"an empty model", conversation(1), QString(), false},
    };
    for (const Case& c : cases) {
        const QString outcome = failureOf(QString::fromStdString(c.history), c.model);
        EXPECT_EQ(outcome, c.accepted ? QStringLiteral("accepted") : contextKey) << c.name;
    }
}

TEST(WatchHistory, ItemsKeepTheirRolesAndTextsInOrder) {
    // The bytes E2 9C 93 are the UTF-8 form of U+2713, so the expected list below also checks that
    // text beyond ASCII survives the way through JSON.
    const QString history = QString::fromStdString(
        Json::array({historyItem("user", "Hi"), historyItem("assistant", "Hello \xE2\x9C\x93"),
                     historyItem("user", "Weather?")})
            .dump());
    const QList<WatchHistoryMessage> messages = watchHistory::checked(history, QStringLiteral("m"));
    const QList<WatchHistoryMessage> expected{
        {QStringLiteral("user"), QStringLiteral("Hi")},
        {QStringLiteral("assistant"), QStringLiteral("Hello \u2713")},
        {QStringLiteral("user"), QStringLiteral("Weather?")}};
    EXPECT_EQ(messages, expected);
}

TEST(WatchHistory, ATurnTextIsAnObjectOrFailsByKind) {
    EXPECT_TRUE(watchHistory::decodedTurn(QStringLiteral(R"({"id":"x"})")).is_object());
    // Valid JSON of another type than an object: this is the watch's own failure with a message.
    // Text that does not parse, further down, raises FormatException instead, so a caller can tell
    // the two apart.
    for (const char* value : {"[]", "null", "3", "\"text\""}) {
        try {
            (void)watchHistory::decodedTurn(QString::fromLatin1(value));
            ADD_FAILURE() << value << " was accepted";
        } catch (const WatchChatException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("i18n.invalid_watch_conversation_format"))
                << value;
        }
    }
    // The last text begins with a complete object, and the trailing "x" still makes it a failure:
    // the parser has to consume the whole input.
    for (const char* text : {"{", "", "{\"a\":1} x"}) {
        EXPECT_THROW((void)watchHistory::decodedTurn(QString::fromLatin1(text)), FormatException)
            << text;
    }
}
