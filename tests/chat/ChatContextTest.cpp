#include "chat/ChatContext.h"

#include <gtest/gtest.h>

namespace {

Json entry(const char* role, const std::string& content) {
    return Json{{"role", role}, {"content", content}};
}

std::vector<std::string> contents(const std::vector<Json>& entries) {
    std::vector<std::string> result;
    for (const auto& e : entries) {
        result.push_back(e.value("content", std::string()));
    }
    return result;
}

// Every entry below holds "aaa": one token, plus eight for the message, so nine each; the
// empty system prompt costs eight. The budget is the window minus the reserve minus 256.
constexpr qint64 kMargin = 256;

} // namespace

TEST(ChatContextTest, EstimatesTokensFromCharacters) {
    struct Case {
        QString text;
        qint64 tokens;
    };
    const Case cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 1},
        {QStringLiteral("abcd"), 2},
        {QStringLiteral("a b"), 1},
        {QStringLiteral("a,b"), 2},
        {QString::fromUtf8("你好"), 4},
        {QString::fromUtf8("😀"), 3},
        {QString(QChar(0xD800)), 2},                  // unpaired high surrogate
        {QString(QChar(0xDC00)) + QChar(0xD800), 4},  // reversed pair: two units
        {QStringLiteral("\n\t\r"), 3},                // each below 128, not a word
        {QString::fromUtf8("é"), 2},                  // below U+10000
        {QString::fromUtf8("Hello, 世界! 😀"), 9 + 3}, // 7 word characters, 9 for the rest
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatContext::estimateTokens(c.text), c.tokens) << c.text.toStdString();
    }
}

TEST(ChatContextTest, SelectKeepsTheNewestWholeTurnsThatFit) {
    const std::vector<Json> turns = {entry("user", "u1"), entry("assistant", "a1"),
                                     entry("user", "u2"), entry("assistant", "a2")};
    // "u1" etc. are two word characters: one token, so nine per entry as well.
    struct Case {
        qint64 window;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {kMargin + 8 + 18, {"u2", "a2"}},             // exactly the newest turn
        {kMargin + 8 + 35, {"u2", "a2"}},             // one short of both turns
        {kMargin + 8 + 36, {"u1", "a1", "u2", "a2"}}, // both
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contents(ChatContext::select(turns, {}, 0, u"", c.window)), c.kept) << c.window;
    }
}

TEST(ChatContextTest, SelectFailsWhenTheNewestTurnAloneDoesNotFit) {
    const std::vector<Json> turns = {entry("user", "u1"), entry("assistant", "a1"),
                                     entry("user", "u2"), entry("assistant", "a2")};
    try {
        ChatContext::select(turns, {}, 0, u"", kMargin + 8 + 17);
        FAIL() << "expected ChatContextException";
    } catch (const ChatContextException& error) {
        EXPECT_EQ(ChatContextException::key(), QStringLiteral("i18n.context_limit_local"));
        EXPECT_FALSE(error.message().isEmpty());
    }
    // A window below the reserve plus the margin fails every request.
    EXPECT_THROW(ChatContext::select({entry("user", "")}, {}, 4096, u"", 4096 + 255),
                 ChatContextException);
}

TEST(ChatContextTest, SelectCountsReserveSystemPromptAndExtraTokens) {
    const std::vector<Json> turns = {entry("user", "u1"), entry("assistant", "a1"),
                                     entry("user", "u2")};
    const qint64 window = kMargin + 8 + 27; // all three entries with nothing else
    EXPECT_EQ(ChatContext::select(turns, {}, 0, u"", window).size(), 3u);
    EXPECT_EQ(ChatContext::select(turns, {}, 1, u"", window).size(), 1u);
    EXPECT_EQ(ChatContext::select(turns, {}, 0, u"abc", window).size(), 1u);
    EXPECT_EQ(ChatContext::select(turns, {1, 0, 0}, 0, u"", window).size(), 1u);
    // Extra tokens of the newest entry can make the request fail.
    EXPECT_THROW(ChatContext::select(turns, {0, 0, 19}, 0, u"", window), ChatContextException);
}

TEST(ChatContextTest, SelectWithoutUserEntriesKeepsAllOrFails) {
    const std::vector<Json> replies = {entry("assistant", "a1"), entry("assistant", "a2")};
    EXPECT_EQ(ChatContext::select(replies, {}, 0, u"", kMargin + 8 + 18).size(), 2u);
    EXPECT_THROW(ChatContext::select(replies, {}, 0, u"", kMargin + 8 + 17), ChatContextException);
    EXPECT_TRUE(ChatContext::select({}, {}, 0, u"", 0).empty());
}

TEST(ChatContextTest, SelectNeverKeepsEntriesBeforeTheFirstUserEntry) {
    const std::vector<Json> turns = {entry("assistant", "greeting"), entry("user", "u1"),
                                     entry("assistant", "a1")};
    EXPECT_EQ(contents(ChatContext::select(turns, {}, 0, u"", 1 << 20)),
              (std::vector<std::string>{"u1", "a1"}));
}

TEST(ChatContextTest, SelectStopsAtTheFirstOlderTurnThatDoesNotFit) {
    // The middle turn is too large; the oldest, small one is not taken past it.
    const std::vector<Json> turns = {entry("user", "u1"), entry("user", std::string(300, 'x')),
                                     entry("user", "u3")};
    EXPECT_EQ(contents(ChatContext::select(turns, {}, 0, u"", kMargin + 8 + 9 + 9)),
              (std::vector<std::string>{"u3"}));
}

TEST(ChatContextTest, SelectTreatsMissingAndNullContentAsEmpty) {
    const std::vector<Json> turns = {Json{{"role", "user"}},
                                     Json{{"role", "user"}, {"content", nullptr}}};
    EXPECT_EQ(ChatContext::select(turns, {}, 0, u"", kMargin + 8 + 16).size(), 2u);
}

TEST(ChatContextTest, KeptStartWorksOverAnyMessageType) {
    struct Message {
        QString role;
        QString content;
    };
    const std::vector<Message> messages = {{QStringLiteral("user"), QStringLiteral("u1")},
                                           {QStringLiteral("assistant"), QStringLiteral("a1")},
                                           {QStringLiteral("user"), QStringLiteral("u2")}};
    const std::vector<qint64> extras = {0, 0, 0};
    const auto start = ChatContext::keptStart(
        std::span<const Message>(messages), std::span<const qint64>(extras), 0, u"",
        kMargin + 8 + 9, [](const Message& m) { return m.role == u"user"; },
        [](const Message& m) { return ChatContext::estimateTokens(m.content); });
    EXPECT_EQ(start, 2);
}

TEST(ChatContextTest, KeptStartOverStoredMessages) {
    std::vector<ChatMessage> messages(4);
    const char* roles[] = {"assistant", "user", "assistant", "user"};
    for (int i = 0; i < 4; ++i) {
        messages[i].role = QString::fromLatin1(roles[i]);
        messages[i].content = QStringLiteral("abc");
    }
    const std::vector<qint64> extras;
    // Everything fits: the leading assistant message still goes.
    EXPECT_EQ(ChatContext::keptStart(std::span<const ChatMessage>(messages),
                                     std::span<const qint64>(extras), 0, u"", 100000),
              1);
    // Room for the newest turn only (prompt 8, one message 1 + 8).
    EXPECT_EQ(ChatContext::keptStart(std::span<const ChatMessage>(messages),
                                     std::span<const qint64>(extras), 0, u"", kMargin + 8 + 9),
              3);
}

TEST(ChatContextTest, ParsesStoredWindows) {
    EXPECT_EQ(ChatContext::parseWindow(QStringLiteral("65536")), 65536);
    EXPECT_EQ(ChatContext::parseWindow(QStringLiteral("8192")), 8192);
    EXPECT_EQ(ChatContext::parseWindow(QStringLiteral("1048576")), 1048576);
    // The one reader of the stored window, for the chat and the agent alike: white space around
    // the number is no part of it.
    EXPECT_EQ(ChatContext::parseWindow(QStringLiteral(" 65536")), 65536);
    EXPECT_EQ(ChatContext::parseWindow(QStringLiteral("65536\n")), 65536);
    for (const char* bad : {"65535", "abc", "", "0", "-8192", "2097152", "8192x"}) {
        EXPECT_EQ(ChatContext::parseWindow(QString::fromLatin1(bad)), 32768) << bad;
    }
    EXPECT_EQ(ChatContext::parseWindow(std::nullopt), 32768);
}

TEST(ChatContextTest, LabelsEveryWindow) {
    const char* labels[] = {"8K Token",   "16K Token",  "32K Token",  "64K Token",
                            "128K Token", "256K Token", "512K Token", "1M Token"};
    for (std::size_t i = 0; i < ChatContext::windows.size(); ++i) {
        EXPECT_EQ(ChatContext::windowLabel(ChatContext::windows[i]),
                  QString::fromLatin1(labels[i]));
    }
    EXPECT_EQ(ChatContext::windows[2], ChatContext::defaultWindow);
}

TEST(ChatContextTest, RecognisesContextLengthErrors) {
    struct Case {
        const char* body;
        bool limit;
    };
    const Case cases[] = {
        {R"({"error":{"code":"context_length_exceeded","message":"x"}})", true},
        {R"({"error":"Your prompt is too long for this model"})", true},
        {R"({"error":{"message":"Invalid API key provided"}})", false},
        {"上下文长度超过了模型的限制", true},
        {R"({"error":{"type":"invalid_request_error","message":"This model's maximum context length is 8192 tokens"}})",
         true},
        {R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 210000 tokens > 200000 maximum"}})",
         true},
        {R"({"message":"Input token count 300000 exceeds the maximum"})", true},
        {R"({"code":"MAX_CONTEXT_LENGTH"})", true},
        {R"({"error":{"code":400,"message":"bad"}})", false},
        {R"(["context_length_exceeded"])", false}, // JSON but not an object: nothing to test
        {R"({"error":{"message":"the context window\nwas exceeded"}})",
         false}, // "." stops at a line break
        {"The context window was exceeded by the request", true},
        {"input length must be less than 4096", true},
        {"输入内容过长", true},
        {"rate limit reached", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatContext::isServerLimit(QString::fromUtf8(c.body)), c.limit) << c.body;
    }
}

TEST(ChatContextTest, Utf8EstimateMatchesTheUtf16One) {
    const char* samples[] = {"", "abc", "a,b", "你好", "😀", "Hello, 世界! 😀\n\t", "é and ü"};
    for (const char* sample : samples) {
        EXPECT_EQ(ChatContext::estimateTokensUtf8(sample),
                  ChatContext::estimateTokens(QString::fromUtf8(sample)))
            << sample;
    }
    // Malformed bytes: a lone continuation byte, an overlong form, a truncated sequence and an
    // encoded surrogate each cost what one code point below U+10000 costs, per byte.
    EXPECT_EQ(ChatContext::estimateTokensUtf8("\x80"), 2);
    EXPECT_EQ(ChatContext::estimateTokensUtf8("\xC0\xAF"), 4);
    EXPECT_EQ(ChatContext::estimateTokensUtf8("\xE4\xBD"), 4);
    EXPECT_EQ(ChatContext::estimateTokensUtf8("\xED\xA0\x80"), 6);
}

TEST(ChatContextTest, SelectOfAMovedListKeepsTheSameTail) {
    std::vector<Json> turns = {entry("assistant", "hi"), entry("user", "u1"),
                               entry("assistant", "a1"), entry("user", "u2")};
    const auto copied = ChatContext::select(turns, {}, 0, u"", kMargin + 8 + 18);
    const auto moved = ChatContext::select(std::move(turns), {}, 0, u"", kMargin + 8 + 18);
    EXPECT_EQ(copied, moved);
    EXPECT_EQ(contents(moved), (std::vector<std::string>{"u2"}));
}
