/*
 * Checks that a streamed reply is turned into the right text, token counts, end flag and error
 * text. One group of tests goes through run, which feeds raw event-stream bytes to a
 * ReplyStreamParser, drains the events after each piece and gathers them into a StreamOutcome.
 * Another goes through read, which hands the JSON of a single event straight to the parser, by its
 * normal entry or by the full tree, so that the two results can be compared as strings made by
 * describe. The parser keeps state between calls, so both helpers build a new one each time.
 */
#include "api/ReplyStream.h"

#include "api/ReplyEventScan.h"
#include "i18n/I18n.h"
#include "support/EnglishTexts.h"

#include <gtest/gtest.h>

namespace {

// The member is built before each test body and destroyed after it, so it is alive whenever a test
// looks up an expected message with T or F.
class ReplyStreamTest : public ::testing::Test {
protected:
    EnglishTexts texts;
};

// What a caller would hold after reading a whole stream. Text pieces are joined and usage events
// merged, so the result doesn't depend on how many events carried them; usageReports keeps the
// number of usage events, which merging would hide.
struct StreamOutcome {
    QString text;
    ReplyUsage usage;
    int usageReports = 0;
    bool terminated = false;
    // Empty when neither feed nor finish threw. Text and usage received before a failure stay in
    // the other fields.
    std::optional<QString> failure;
};

// Feeds the stream in pieces cut at the given offsets, then finishes it.
StreamOutcome run(ApiProtocol protocol, const QByteArray& stream,
                  const std::vector<qsizetype>& cuts, bool wantUsage = true) {
    // The third argument is the secret that error messages must not show. The same value is
    // planted in one of the error events below and looked for in each failure.
    ReplyStreamParser parser(protocol, wantUsage, QStringLiteral("sk-secret"));
    StreamOutcome outcome;
    std::vector<ReplyEvent> events;
    // Moves the collected events into the outcome and empties the list. It has to run after each
    // call to the parser, because the list is reused and an event left in it would be counted
    // twice.
    const auto take = [&] {
        for (const ReplyEvent& event : events) {
            if (event.kind == ReplyEvent::Kind::text) {
                // An empty piece must not become an event at all. The first OpenAI sample event
                // has an empty content string, so it exercises this.
                EXPECT_FALSE(event.text.isEmpty());
                outcome.text += event.text;
            } else {
                // Later counts replace earlier ones and missing counts leave them alone. In the
                // Anthropic sample the first report is 25 in and 1 out, the second has only 15
                // out, and the merged result is 25 and 15.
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
            // The cuts are absolute offsets in rising order, so the length is the distance from
            // the previous one. Cuts 3 and 5 feed bytes 0 to 2, then 3 to 4, and the rest follows
            // after the loop. A cut below the previous one would give a negative length.
            done = parser.feed(QByteArrayView(stream).sliced(from, cut - from), events);
            take();
            from = cut;
            // Both sample streams have more text after their end marker. Here the remaining bytes
            // are not fed once feed reports the end; in a run without cuts they arrive in the same
            // call as the marker, so there the parser itself has to ignore them.
            if (done) {
                break;
            }
        }
        if (!done) {
            parser.feed(QByteArrayView(stream).sliced(from), events);
            take();
        }
        // This is also called after the end marker was seen, and must then add nothing. For a
        // stream that stops without an empty line it is the last chance to read the leftover
        // event. It is skipped if feed throws.
        parser.finish(events);
        take();
    } catch (const ApiException& error) {
        // The parser may have appended events before it threw. Without this call the text or usage
        // that came ahead of the error would be lost from the outcome.
        take();
        outcome.failure = error.message();
        EXPECT_FALSE(error.message().contains(QStringLiteral("sk-secret")));
    }
    // Read after the catch so that the flag is also known for a stream that failed.
    outcome.terminated = parser.terminated();
    return outcome;
}

// Mixes the three line endings an event stream may use, CRLF, LF and a lone CR, with a comment
// line, an empty and a null content, and three- and four-byte UTF-8 characters that a cut can fall
// into. The usage comes in an event with no choices. The last event follows the end marker and
// must not show up in the text.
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

// The input count is the sum of three fields, 20 + 3 + 2 = 25. The output count starts at 1 and is
// replaced by 15 in message_delta. The ping and the input_json_delta give no text, and neither
// does the delta after message_stop. Some events have an event line and others don't, so the type
// has to come from the JSON.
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
        // The uncut run is checked against the written values first. It also supplies the number
        // of usage events that each split run must match, so a usage event that is read twice is
        // noticed even though merging gives the same counts.
        const StreamOutcome whole = run(c.protocol, c.stream, {});
        EXPECT_EQ(whole.text, c.text);
        EXPECT_EQ(whole.usage, c.usage);
        EXPECT_TRUE(whole.terminated);
        EXPECT_FALSE(whole.failure);
        // Starts at 1 and stops before the size, so neither the first nor the last piece is empty.
        // ASSERT is used inside the loops because it leaves the test at the first bad position
        // instead of reporting thousands of them.
        for (qsizetype cut = 1; cut < c.stream.size(); ++cut) {
            // For cut 10 this gives the cuts {10}, {10, 11} and {10, 13}, that is, a single cut
            // and then a middle piece of one or three bytes. Such pieces can lie wholly inside a
            // four-byte character or between a CR and its LF.
            for (qsizetype second : {cut, cut + 1, cut + 3}) {
                std::vector<qsizetype> cuts{cut};
                // Drops the second cut when it equals the first or would lie at or past the end,
                // where slicing would go out of range. The run then has one cut.
                if (second > cut && second < c.stream.size()) {
                    cuts.push_back(second);
                }
                const StreamOutcome split = run(c.protocol, c.stream, cuts);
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

// The usage of an event is reported before its error ends the reply, whichever way it is read.
TEST_F(ReplyStreamTest, UsageBesideAnErrorIsReportedFirst) {
    // The opening brace is left out on purpose: each of the two forms below puts its own start in
    // front, so the same members are read both ways.
    const QByteArray event = R"("usage":{"prompt_tokens":7},"error":{"message":"quota"}})";
    // Deep nesting sends the second form to the full parse.
    const QByteArray nested = R"({"x":)" + QByteArray(100, '[') + QByteArray(100, ']') + ",";
    for (const QByteArray& data : {"{" + event, nested + event}) {
        const StreamOutcome outcome = run(ApiProtocol::openAi, "data: " + data + "\n\n", {});
        EXPECT_EQ(outcome.usageReports, 1) << data.size();
        EXPECT_EQ(outcome.usage.inputTokens, 7) << data.size();
        // ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(outcome.failure) << data.size();
        EXPECT_TRUE(outcome.failure->contains(QStringLiteral("quota"))) << data.size();
    }
}

// With usage switched off, the counts in the stream must produce no event at all, while the text
// stays the same as with usage on.
TEST_F(ReplyStreamTest, UsageIsReadOnlyWhenWanted) {
    const StreamOutcome outcome = run(ApiProtocol::anthropic, anthropicStream, {}, false);
    EXPECT_EQ(outcome.usageReports, 0);
    EXPECT_EQ(outcome.text, QString::fromUtf8("Grüße 👋"));
}

// Feeds each stream in one piece and compares text, end flag and failure. A stream that simply
// stops is no failure: it leaves terminated false and the failure empty, which is how a caller can
// tell it from one that reached its end marker.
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
    // One space after the colon belongs to the framing and is removed, a second one belongs to the
    // data. So "data:[DONE]" ends the reply, while two spaces leave " [DONE]", which is neither
    // the marker nor JSON. Valid JSON of an unexpected shape, such as [1,2] or a missing delta, is
    // passed over, but a content of the wrong type, like 5, is invalid data. Text from events
    // before a bad one is kept.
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
        const StreamOutcome outcome = run(c.protocol, c.stream, {});
        EXPECT_EQ(outcome.text, c.text) << c.name;
        EXPECT_EQ(outcome.terminated, c.terminated) << c.name;
        // Both sides are optionals, so an empty expectation also demands that nothing was thrown.
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
    }
}

// Counts that can't be used are treated as missing and never as an error, so each case also
// expects no failure.
TEST_F(ReplyStreamTest, UsageCountsTable) {
    struct Case {
        ApiProtocol protocol;
        QByteArray event;
        ReplyUsage usage;
        int reports;
    };
    // Expected usage is written as input, then output. A negative or fractional count is dropped,
    // and when no count is left, as with -1 and 2.5, no usage event is sent. With "3" as a string
    // and 9 as a number only the 9 is reported. An Anthropic cache count is added to input_tokens
    // but can't stand in for it: 4 cached tokens alone leave the input unknown, and a cache count
    // of "x" leaves an input of 5 unchanged.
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
        const StreamOutcome outcome = run(c.protocol, "data: " + c.event + "\n\n", {});
        EXPECT_EQ(outcome.usage, c.usage) << c.event.toStdString();
        EXPECT_EQ(outcome.usageReports, c.reports) << c.event.toStdString();
        EXPECT_FALSE(outcome.failure) << c.event.toStdString();
    }
}

TEST_F(ReplyStreamTest, Utf8Validation) {
    using replyStream::isValidUtf8;
    EXPECT_TRUE(isValidUtf8("plain ascii text that is long enough"));
    // Characters at the edges of what is allowed: U+10FFFF is the highest code point and U+D7FF
    // the last one before the surrogates.
    EXPECT_TRUE(isValidUtf8("\xe4\xb8\x96 \xf4\x8f\xbf\xbf \xed\x9f\xbf"));
    // In order: a continuation byte without a start, two overlong forms, the surrogate U+D800,
    // U+110000 just past the highest code point, a start byte that UTF-8 doesn't have, and a
    // three-byte character cut after two. The last one puts the bad byte right after eight ASCII
    // bytes, where a check that works in blocks of eight must still see it.
    for (const char* bad : {"\x80", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xf5\x80\x80\x80", "\xe4\xb8", "abcdefgh\xff"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    }
}

// One event read by the fast reading or by the full JSON tree.
struct Reading {
    // Filled through a reference, so events appended before an exception are kept and can be
    // compared too.
    std::vector<ReplyEvent> events;
    bool terminated = false;
    bool deliveredText = false;
    std::optional<QString> failure;
    // Compared separately, because two kinds of error could carry the same message.
    std::optional<ApiErrorKind> kind;
};

// Takes the bare JSON of one event, without the "data:" prefix or the empty line, and so bypasses
// the splitting into lines. An exception is turned into fields, which lets a failing event be
// compared like any other.
Reading read(ApiProtocol protocol, bool wantUsage, QByteArrayView data, bool fromTree) {
    ReplyStreamParser parser(protocol, wantUsage, QStringLiteral("sk-secret"));
    Reading reading;
    try {
        if (fromTree) {
            parser.eventContentFromTree(data, reading.events);
        } else {
            parser.eventContent(data, reading.events);
        }
    } catch (const ApiException& error) {
        reading.failure = error.message();
        reading.kind = error.kind();
    }
    reading.terminated = parser.terminated();
    reading.deliveredText = parser.deliveredText();
    return reading;
}

// Writes the events in the order they came, so the comparison covers the order and the division
// into events: "text[a] text[b] " differs from "text[ab] ". A missing count is written as "-",
// which keeps it apart from 0. A usage of 7 input tokens followed by an error starts with
// "usage[7,-] failure[". The error kind and deliveredText are not included and need their own
// checks.
std::string describe(const Reading& reading) {
    std::string text;
    for (const ReplyEvent& event : reading.events) {
        if (event.kind == ReplyEvent::Kind::text) {
            text += "text[" + event.text.toStdString() + "] ";
        } else {
            const auto count = [](const std::optional<qint64>& value) {
                return value ? std::to_string(*value) : std::string("-");
            };
            text += "usage[" + count(event.usage.inputTokens) + "," +
                    count(event.usage.outputTokens) + "] ";
        }
    }
    if (reading.terminated) {
        text += "terminated ";
    }
    if (reading.failure) {
        text += "failure[" + reading.failure->toStdString() + "]";
    }
    return text;
}

// The fast reading gives exactly what the full tree gives: texts, usage, end markers, error
// events and invalid data. `decided` says whether the fast reading decides the event itself
// rather than handing it to the full parse.
TEST_F(ReplyStreamTest, FastReadingAgreesWithTheFullTree) {
    // Sixty levels lie within the depth the fast reading handles and a hundred lie beyond it, so
    // the two values stand on either side of the limit without fixing it exactly.
    const QByteArray deep = QByteArray(60, '[') + QByteArray(60, ']');
    const QByteArray deeper = QByteArray(100, '[') + QByteArray(100, ']');
    // A whole number of 400 digits is larger than the largest double, about 1.8e308, although it
    // has no exponent to show that.
    const QByteArray manyDigits(400, '7');
    struct Case {
        QByteArray data;
        bool decided;
    };
    // A case states only who decides, not the result, which both readings must agree on. Decided
    // doesn't mean accepted: a content of true is decided and still fails. The large counts sit at
    // the limits of 64-bit integers, for example 9223372036854775807, the largest qint64, next to
    // the number one above it. Repeated keys appear on many levels because a later member has to
    // undo what an earlier one contributed, for instance "choices":[] after a choice that had
    // text.
    const Case cases[] = {
        // Text members, escapes and duplicates.
        {R"({"choices":[{"delta":{"content":"a\u00e9\u4e16\ud83d\ude00\n\t\"\\\/\b\f\r"}}]})",
         true},
        {R"({"choices":[{"delta":{"content":"\u0000x\u001F\uFFFF\uDBFF\uDFFF"}}]})", true},
        {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", true},
        {R"({"choices":[{"delta":{"content":"a","content":null}}]})", true},
        {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", true},
        {R"({"choices":[{"delta":{"content":"a"}}],"choices":[]})", true},
        {R"({"choices":[{"delta":{"content":"a"}}],"choices":[{"index":0}]})", true},
        {R"({"choices":[{"delta":{"content":"a"},"delta":5}]})", true},
        {R"({"choices":[5,{"delta":{"content":"a"}}]})", true},
        {R"({"choices":{"0":{"delta":{"content":"a"}}}})", true},
        {R"({"choices":[{"delta":[{"content":"a"}]}]})", true},
        {R"({"choices":[{"delta":{"content":true}}]})", true},
        {R"({"choices":[{"delta":{"content":{"text":"x"}}}]})", true},
        {R"({"choices":[{"delta":{"content":12}}]})", true},
        {R"({"ch\u006fices":[{"d\u0065lta":{"c\u006fntent":"escaped keys"}}]})", true},
        {"{\"\xd0\xba\":\"\xe5\x80\xbc\",\"choices\":[{\"delta\":{\"content\":\"\xc3\xbc\x7f\"}}]}",
         true},
        {" \t\r\n{ \"choices\" : [ { \"delta\" : { \"content\" : \"ws\" } } ] } \n", true},
        {R"({"x":)" + deep + R"(,"choices":[{"delta":{"content":"deep"}}]})", true},
        {R"({"a":[0,-0,1.5,-1e-5,2E+3,1e-999999999999,0e999999,9e307,true,false,null,{},[]],"choices":[]})",
         true},
        {"{}", true},
        // Error members and events.
        {R"({"error":null,"choices":[{"delta":{"content":"y"}}]})", true},
        {R"({"error":0})", true},
        {R"({"error":false})", true},
        {R"({"usage":{"prompt_tokens":7},"error":{"message":"quota"}})", true},
        {R"({"error":{"message":"first"},"error":null})", true},
        {R"({"error":null,"error":{"message":"Boom sk-secret"}})", true},
        {R"({"type":"error","error":{"message":"Overloaded"}})", true},
        {R"({"type":"\u0065rror","error":{"message":"escaped"}})", true},
        {R"({"type":"error","type":"ping"})", true},
        {R"({"type":"error","error":{"message":"context_length_exceeded"}})", true},
        {R"({"type":"message_stop"})", true},
        {R"({"type":"message_stop","type":"ping"})", true},
        {R"({"type":["message_stop"]})", true},
        // Usage counts.
        {R"({"usage":{"prompt_tokens":0,"completion_tokens":-0}})", true},
        {R"({"usage":{"prompt_tokens":9223372036854775807,"completion_tokens":9223372036854775808}})",
         true},
        {R"({"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":18446744073709551616}})",
         true},
        {R"({"usage":{"prompt_tokens":-9223372036854775808,"completion_tokens":-9223372036854775809}})",
         true},
        {R"({"usage":{"prompt_tokens":1e2,"completion_tokens":1.0}})", true},
        {R"({"usage":{"prompt_tokens":-1,"completion_tokens":4}})", true},
        {R"({"usage":{"prompt_tokens":3,"prompt_tokens":"x","completion_tokens":null}})", true},
        {R"({"usage":{"prompt_tokens":3},"usage":5})", true},
        {R"({"usage":[{"prompt_tokens":3}]})", true},
        {R"({"usage":{"pr\u006fmpt_tokens":3,"output_tokens":2,"input_tokens":1}})", true},
        {R"({"type":"message_start","message":{"usage":{"input_tokens":20,"cache_creation_input_tokens":3,"cache_read_input_tokens":2}}})",
         true},
        {R"({"type":"message_start","message":{"usage":{"input_tokens":9223372036854775807,"cache_read_input_tokens":5}}})",
         true},
        {R"({"message":{"usage":{"input_tokens":5}},"type":"message_start"})", true},
        {R"({"type":"message_start","message":{"usage":{"input_tokens":1}},"usage":{"output_tokens":2}})",
         true},
        {R"({"type":"message_start","message":5,"usage":{"output_tokens":2}})", true},
        {R"({"type":"message_start","message":{"id":1},"usage":{"output_tokens":2}})", true},
        {R"({"type":"message_start","message":{"usage":{"input_tokens":1}},"message":{}})", true},
        {R"({"type":"message_delta","message":{"usage":{"input_tokens":1}},"usage":{"output_tokens":2}})",
         true},
        // Anthropic deltas.
        {R"({"delta":{"text":"late type","type":"text_delta"},"type":"content_block_delta"})",
         true},
        {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"a"},"delta":{"type":"input_json_delta"}})",
         true},
        {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":7}})", true},
        {R"({"type":"content_block_delta","delta":{"type":"text_delta"}})", true},
        {R"({"type":"content_block_delta","delta":{"type":"text_d\u0065lta","text":"\ud83d\udc4b"}})",
         true},
        {R"({"type":"content_block_delta","delta":"text_delta"})", true},
        // Left to the full parse: no object, a byte order mark, deep nesting, numbers at the
        // edge of the floating-point range, and everything malformed.
        {"[1,2]", false},
        {"7", false},
        {"null", false},
        {"\xef\xbb\xbf{\"choices\":[{\"delta\":{\"content\":\"bom\"}}]}", false},
        {R"({"x":)" + deeper + R"(,"choices":[{"delta":{"content":"deeper"}}]})", false},
        {R"({"usage":{"prompt_tokens":1e308,"completion_tokens":4}})", false},
        {R"({"usage":{"prompt_tokens":1e309,"completion_tokens":4}})", false},
        {R"({"usage":{"prompt_tokens":-1.5e400}})", false},
        {R"({"usage":{"prompt_tokens":)" + manyDigits + "}}", false},
        {R"({"a":1,})", false},
        {R"({"a":01})", false},
        {R"({"a":1.})", false},
        {R"({"a":.5})", false},
        {R"({"a":+1})", false},
        {R"({"a":1e})", false},
        {R"({"a":-})", false},
        {R"({"a":tru})", false},
        {R"({"a":nulll})", false},
        {R"({"a":NaN})", false},
        {R"({"a":"\x"})", false},
        {R"({"a":"\u12"})", false},
        {R"({"a":"\u12g4"})", false},
        {R"({"a":"\ud800"})", false},
        {R"({"a":"\ud800\u0041"})", false},
        {R"({"a":"\ud800\n"})", false},
        {R"({"a":"\udc00"})", false},
        {"{\"a\":\"tab\there\"}", false},
        {"{\"a\":\"\xff\"}", false},
        {"{\"a\":\"\xed\xa0\x80\"}", false},
        {"{\"a\":\"\xc0\xaf\"}", false},
        {"{\"a\":1}\xc3\xa9", false},
        {QByteArray("{\"a\":1}\0", 8), false},
        {R"({"a":"unterminated)", false},
        {R"({"a":)", false},
        {"{", false},
        {"", false},
        {" ", false},
        {R"({"a":1} x)", false},
        {R"({"a":1}{})", false},
        {R"({'a':1})", false},
        {R"({"a" 1})", false},
        {R"({"a":1 "b":2})", false},
        {R"({"a":[1 2]})", false},
        {R"({"a":[1,]})", false},
        {R"({a:1})", false},
        {R"({"a":1}/*c*/)", false},
        {R"({"choices":[{"delta":{"content":"ok"}}]]})", false},
    };
    for (const Case& c : cases) {
        // An empty result from scan means that the event goes to the full parse. Checking this
        // separately matters because the comparisons below would also hold if the fast reading
        // gave up on everything.
        EXPECT_EQ(replyEventScan::scan(c.data).has_value(), c.decided) << c.data.toStdString();
        // Each case runs under both protocols, with and without usage, whatever protocol it was
        // written for. An event meant for the other service must also be treated alike by both
        // readings.
        for (const ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
            for (const bool wantUsage : {true, false}) {
                const Reading fast = read(protocol, wantUsage, c.data, false);
                const Reading tree = read(protocol, wantUsage, c.data, true);
                EXPECT_EQ(describe(fast), describe(tree))
                    << c.data.toStdString() << " protocol " << int(protocol) << " usage "
                    << wantUsage;
                EXPECT_EQ(fast.kind, tree.kind) << c.data.toStdString();
                EXPECT_EQ(fast.deliveredText, tree.deliveredText) << c.data.toStdString();
            }
        }
    }
}

// A few of the readings above, spelt out, so that both readings agreeing on a wrong answer
// would still be caught.
TEST_F(ReplyStreamTest, EscapesAndEdgeNumbersReadAsTheyMean) {
    // The first key spells "content" with an escape, so it is the same key as the second one. The
    // later value wins, which leaves one event and not two.
    const Reading escaped = read(
        ApiProtocol::openAi, true,
        R"({"choices":[{"delta":{"c\u006fntent":"\u00e9\ud83d\ude00\n\"\/","content":"x\u0000y"}}]})",
        false);
    ASSERT_EQ(escaped.events.size(), 1u);
    // The length is given because the text contains a zero character, at which a plain C string
    // would end after "x".
    EXPECT_EQ(escaped.events[0].text, QString::fromUtf8("x\0y", 3));
    const Reading pair = read(ApiProtocol::anthropic, true,
                              R"({"type":"content_block_delta","delta":{"type":"text_delta",)"
                              R"("text":"\u00e9\ud83d\ude00\n\"\/\\"}})",
                              false);
    ASSERT_EQ(pair.events.size(), 1u);
    EXPECT_EQ(pair.events[0].text, QString::fromUtf8("é😀\n\"/\\"));
    const Reading usage = read(
        ApiProtocol::anthropic, true,
        R"({"type":"message_start","message":{"usage":{"input_tokens":-0,"output_tokens":9223372036854775807}}})",
        false);
    ASSERT_EQ(usage.events.size(), 1u);
    // A count of -0 is read as 0 and not dropped as negative. The extra parentheses keep the comma
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(usage.events[0].usage, (ReplyUsage{0, std::numeric_limits<qint64>::max()}));
    // A sum past 64 bits stays at the largest count.
    const Reading sum = read(
        ApiProtocol::anthropic, true,
        R"({"usage":{"input_tokens":9223372036854775800,"cache_read_input_tokens":8,"cache_creation_input_tokens":1}})",
        false);
    ASSERT_EQ(sum.events.size(), 1u);
    // 9223372036854775800 + 8 is one more than the largest qint64, so the sum has already reached
    // the limit with two of the three fields. The remaining 1 must not push it over into a
    // negative number.
    EXPECT_EQ(sum.events[0].usage.inputTokens, std::numeric_limits<qint64>::max());
}

} // namespace
