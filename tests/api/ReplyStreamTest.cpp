#include "api/ReplyStream.h"

#include "EnglishTexts.h"
#include "i18n/I18n.h"

#include <gtest/gtest.h>

namespace {

class ReplyStreamTest : public ::testing::Test {
protected:
    EnglishTexts texts;
};

struct Outcome {
    QString text;
    ReplyUsage usage;
    int usageReports = 0;
    bool terminated = false;
    std::optional<QString> failure;
};

// Feeds the stream in pieces cut at the given offsets, then finishes it.
Outcome run(ApiProtocol protocol, const QByteArray& stream, const std::vector<qsizetype>& cuts,
            bool wantUsage = true) {
    ReplyStreamParser parser(protocol, wantUsage, QStringLiteral("sk-secret"));
    Outcome outcome;
    std::vector<ReplyEvent> events;
    const auto take = [&] {
        for (const ReplyEvent& event : events) {
            if (event.kind == ReplyEvent::Kind::text) {
                EXPECT_FALSE(event.text.isEmpty());
                outcome.text += event.text;
            } else {
                outcome.usage = outcome.usage.merge(event.usage);
                ++outcome.usageReports;
            }
        }
        events.clear();
    };
    try {
        qsizetype from = 0;
        bool done = false;
        for (qsizetype cut : cuts) {
            done = parser.feed(QByteArrayView(stream).sliced(from, cut - from), events);
            take();
            from = cut;
            if (done) {
                break;
            }
        }
        if (!done) {
            parser.feed(QByteArrayView(stream).sliced(from), events);
            take();
        }
        parser.finish(events);
        take();
    } catch (const ApiException& error) {
        take();
        outcome.failure = error.message();
        EXPECT_FALSE(error.message().contains(QStringLiteral("sk-secret")));
    }
    outcome.terminated = parser.terminated();
    return outcome;
}

const QByteArray openAiStream =
    "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\","
    "\"content\":\"\"}}]}\r\n\r\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\r\n\r\n"
    ": keep-alive comment\r\n\r\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"lo, \xe4\xb8\x96\xe7\x95\x8c "
    "\xf0\x9f\x98\x80\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":null},\"finish_reason\":\"stop\"}]}\r\r"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":7}}\n\n"
    "data: [DONE]\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"after the end\"}}]}\n\n";

const QByteArray anthropicStream =
    "event: message_start\r\n"
    "data: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":20,"
    "\"cache_creation_input_tokens\":3,\"cache_read_input_tokens\":2,\"output_tokens\":1}}}\r\n\r\n"
    "event: content_block_start\n"
    "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\","
    "\"text\":\"\"}}\n\n"
    "event: ping\ndata: {\"type\": \"ping\"}\n\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
    "\"text\":\"Gr\xc3\xbc\xc3\x9f\"}}\n\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
    "\"text\":\"e \xf0\x9f\x91\x8b\"}}\n\n"
    "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"input_json_delta\","
    "\"partial_json\":\"{}\"}}\n\n"
    "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":"
    "{\"output_tokens\":15}}\n\n"
    "data: {\"type\":\"message_stop\"}\n\n"
    "data: "
    "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n\n";

// Every cut position and every pair of cut positions a few bytes apart give the same result.
TEST_F(ReplyStreamTest, ChunkSplitsAnywhereGiveTheSameTextAndUsage) {
    struct Case {
        ApiProtocol protocol;
        QByteArray stream;
        QString text;
        ReplyUsage usage;
    };
    const Case cases[] = {
        {ApiProtocol::openAi, openAiStream, QString::fromUtf8("Hello, 世界 😀"), {12, 7}},
        {ApiProtocol::anthropic, anthropicStream, QString::fromUtf8("Grüße 👋"), {25, 15}},
    };
    for (const Case& c : cases) {
        const Outcome whole = run(c.protocol, c.stream, {});
        EXPECT_EQ(whole.text, c.text);
        EXPECT_EQ(whole.usage, c.usage);
        EXPECT_TRUE(whole.terminated);
        EXPECT_FALSE(whole.failure);
        for (qsizetype cut = 1; cut < c.stream.size(); ++cut) {
            for (qsizetype second : {cut, cut + 1, cut + 3}) {
                std::vector<qsizetype> cuts{cut};
                if (second > cut && second < c.stream.size()) {
                    cuts.push_back(second);
                }
                const Outcome split = run(c.protocol, c.stream, cuts);
                ASSERT_EQ(split.text, c.text) << "cut at " << cut << "," << second;
                ASSERT_EQ(split.usage, c.usage) << "cut at " << cut;
                ASSERT_EQ(split.usageReports, whole.usageReports) << "cut at " << cut;
                ASSERT_TRUE(split.terminated);
                ASSERT_FALSE(split.failure);
            }
        }
        // Byte by byte.
        std::vector<qsizetype> all;
        for (qsizetype i = 1; i < c.stream.size(); ++i) {
            all.push_back(i);
        }
        EXPECT_EQ(run(c.protocol, c.stream, all).text, c.text);
    }
}

TEST_F(ReplyStreamTest, UsageIsReadOnlyWhenWanted) {
    const Outcome outcome = run(ApiProtocol::anthropic, anthropicStream, {}, false);
    EXPECT_EQ(outcome.usageReports, 0);
    EXPECT_EQ(outcome.text, QString::fromUtf8("Grüße 👋"));
}

TEST_F(ReplyStreamTest, EventAndMarkerTable) {
    const QString invalid = T(QStringLiteral("i18n.the_service_returned_invalid_data"));
    struct Case {
        const char* name;
        ApiProtocol protocol;
        QByteArray stream;
        QString text;
        bool terminated;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        {"done without blank", ApiProtocol::openAi, "data:[DONE]\n\n", "", true, {}},
        {"done after two blanks is data", ApiProtocol::openAi, "data:  [DONE]\n\n", "", false,
         invalid},
        {"two data lines join with a line break",
         ApiProtocol::openAi,
         "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"a\"}}]}\n\n",
         "a",
         false,
         {}},
        {"escaped line break in text",
         ApiProtocol::openAi,
         "data: {\"choices\":[{\"delta\":{\"content\":\"a\\nb\"}}]}\n\n",
         "a\nb",
         false,
         {}},
        {"no final empty line",
         ApiProtocol::openAi,
         "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"}}]}\n",
         "tail",
         false,
         {}},
        {"no final line break at all",
         ApiProtocol::openAi,
         "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"}}]}",
         "tail",
         false,
         {}},
        {"leftover done terminates",
         ApiProtocol::openAi,
         "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\ndata: [DONE]",
         "x",
         true,
         {}},
        {"leftover message_stop terminates",
         ApiProtocol::anthropic,
         "data: {\"type\":\"message_stop\"}",
         "",
         true,
         {}},
        {"non-JSON data line", ApiProtocol::openAi,
         "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\ndata: hello\n\n", "ok", false,
         invalid},
        {"empty data line", ApiProtocol::openAi, "data:\n\n", "", false, invalid},
        {"JSON that is no object",
         ApiProtocol::openAi,
         "data: [1,2]\n\ndata: 7\n\n",
         "",
         false,
         {}},
        {"missing fields give no text",
         ApiProtocol::openAi,
         "data: {\"choices\":[{}]}\n\ndata: {\"choices\":[{\"delta\":{}}]}\n\ndata: {}\n\n",
         "",
         false,
         {}},
        {"wrong type of text", ApiProtocol::openAi,
         "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n\n", "", false, invalid},
        {"not UTF-8", ApiProtocol::openAi,
         "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\ndata: {\"x\":\"\xff\"}\n\n", "a",
         false, invalid},
        {"overlong UTF-8", ApiProtocol::anthropic, "data: \xc0\xaf\n\n", "", false, invalid},
        {"event names and ids ignored",
         ApiProtocol::anthropic,
         "event: x\nid: 4\nretry: 10\n:c\n\ndata: {\"type\":\"content_block_delta\",\"delta\":{"
         "\"type\":\"text_delta\",\"text\":\"t\"}}\n\n",
         "t",
         false,
         {}},
        {"anthropic null text",
         ApiProtocol::anthropic,
         "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":"
         "null}}\n\n",
         "",
         false,
         {}},
        {"openAi error member", ApiProtocol::openAi,
         "data: {\"choices\":[{\"delta\":{\"content\":\"part\"}}]}\n\ndata: {\"error\":{"
         "\"message\":\"Boom sk-secret\"}}\n\n",
         "part", false,
         F(QStringLiteral("i18n.service_error"),
           {QStringLiteral("Boom ") + T(QStringLiteral("i18n.redacted"))})},
        {"openAi null error is no error",
         ApiProtocol::openAi,
         "data: {\"error\":null,\"choices\":[{\"delta\":{\"content\":\"y\"}}]}\n\n",
         "y",
         false,
         {}},
        {"anthropic error event", ApiProtocol::anthropic,
         "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":"
         "\"Overloaded\"}}\n\n",
         "", false, F(QStringLiteral("i18n.service_error"), {QStringLiteral("Overloaded")})},
        {"context error event", ApiProtocol::anthropic,
         "data: {\"type\":\"error\",\"error\":{\"message\":\"prompt is too long: "
         "context_length_exceeded\"}}\n\n",
         "", false, T(QStringLiteral("i18n.context_limit_server"))},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.protocol, c.stream, {});
        EXPECT_EQ(outcome.text, c.text) << c.name;
        EXPECT_EQ(outcome.terminated, c.terminated) << c.name;
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
    }
}

TEST_F(ReplyStreamTest, UsageCountsTable) {
    struct Case {
        ApiProtocol protocol;
        QByteArray event;
        ReplyUsage usage;
        int reports;
    };
    const Case cases[] = {
        {ApiProtocol::openAi,
         R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
         {3, 4},
         1},
        {ApiProtocol::openAi, R"({"usage":{"prompt_tokens":-1,"completion_tokens":2.5}})", {}, 0},
        {ApiProtocol::openAi,
         R"({"usage":{"prompt_tokens":"3","completion_tokens":9}})",
         {std::nullopt, 9},
         1},
        {ApiProtocol::openAi, R"({"usage":null})", {}, 0},
        {ApiProtocol::anthropic,
         R"({"type":"message_start","message":{"usage":{"input_tokens":5,"cache_read_input_tokens":"x"}}})",
         {5, std::nullopt},
         1},
        {ApiProtocol::anthropic,
         R"({"type":"message_start","message":{"usage":{"cache_read_input_tokens":4,"output_tokens":1}}})",
         {std::nullopt, 1},
         1},
        {ApiProtocol::anthropic,
         R"({"type":"message_delta","usage":{"output_tokens":8}})",
         {std::nullopt, 8},
         1},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.protocol, "data: " + c.event + "\n\n", {});
        EXPECT_EQ(outcome.usage, c.usage) << c.event.toStdString();
        EXPECT_EQ(outcome.usageReports, c.reports) << c.event.toStdString();
        EXPECT_FALSE(outcome.failure) << c.event.toStdString();
    }
}

TEST_F(ReplyStreamTest, Utf8Validation) {
    using replyStream::isValidUtf8;
    EXPECT_TRUE(isValidUtf8("plain ascii text that is long enough"));
    EXPECT_TRUE(isValidUtf8("\xe4\xb8\x96 \xf4\x8f\xbf\xbf \xed\x9f\xbf"));
    for (const char* bad : {"\x80", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xf5\x80\x80\x80", "\xe4\xb8", "abcdefgh\xff"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    }
}

} // namespace
