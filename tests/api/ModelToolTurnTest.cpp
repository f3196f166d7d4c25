/*
 * Checks one non-streamed model turn with tools, in both the openAi and anthropic wire shapes,
 * mostly by comparing dumped JSON text with literal strings. The tests follow the turn in order: a
 * request body is built and its tokens are estimated, the answer is parsed into text, calls and an
 * assistant message or ends in a ModelTurnException, then tool results are appended to the
 * messages. The last tests rebuild earlier history by pairing body messages with stored ones
 * through message ids. Cases share only the constant tool and small builders, so they can run in
 * any order.
 */
#include "api/ModelToolTurn.h"

#include "chat/ChatContext.h"
#include "support/ApiFixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using testsupport::dumped;
using testsupport::parsed;

// Protocol-neutral tool description. The openAi body wraps it under "function" as it is, while the
// anthropic body carries the same schema as "input_schema" in place of "parameters".
const Json searchTool = parsed(
    R"({"name":"web_search","description":"Search","parameters":{"type":"object","properties":{"q":{"type":"string"}}}})");

// Bodies are compared as text, so the order of members counts as well as their values: moving a
// member in the builder breaks these cases even though the JSON would mean the same.
TEST(ModelToolBody, GoldenBodies) {
    const Json messages = parsed(R"([{"role":"user","content":"hi"}])");
    const Json tools = Json::array({searchTool});
    struct Case {
        ApiProtocol protocol;
        QString system;
        // False does not remove the tools from the body. They are still described, and a
        // "tool_choice" of none is added, which openAi spells as a plain string and anthropic as
        // an object with a type.
        bool allowTools;
        std::string expected;
    };
    // The system text travels differently too: openAi gets it as the first message, anthropic as a
    // top-level "system" member. An empty text is still sent in both places, as the second and
    // fourth cases show.
    const Case cases[] = {
        {ApiProtocol::openAi, "Be brief.", true,
         R"({"model":"m1","stream":false,"max_tokens":512,"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"hi"}],"tools":[{"type":"function","function":{"name":"web_search","description":"Search","parameters":{"type":"object","properties":{"q":{"type":"string"}}}}}]})"},
        {ApiProtocol::openAi, "", false,
         R"({"model":"m1","stream":false,"max_tokens":512,"messages":[{"role":"system","content":""},{"role":"user","content":"hi"}],"tool_choice":"none","tools":[{"type":"function","function":{"name":"web_search","description":"Search","parameters":{"type":"object","properties":{"q":{"type":"string"}}}}}]})"},
        {ApiProtocol::anthropic, "Be brief.", true,
         R"({"model":"m1","stream":false,"max_tokens":512,"messages":[{"role":"user","content":"hi"}],"system":"Be brief.","tools":[{"name":"web_search","description":"Search","input_schema":{"type":"object","properties":{"q":{"type":"string"}}}}]})"},
        {ApiProtocol::anthropic, "", false,
         R"({"model":"m1","stream":false,"max_tokens":512,"messages":[{"role":"user","content":"hi"}],"system":"","tool_choice":{"type":"none"},"tools":[{"name":"web_search","description":"Search","input_schema":{"type":"object","properties":{"q":{"type":"string"}}}}]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            dumped(modelToolBody(c.protocol, "m1", c.system, messages, tools, c.allowTools, 512)),
            c.expected);
    }
}

// Services refuse an empty tool list: without tools neither "tools" nor "tool_choice" is sent.
TEST(ModelToolBody, WithoutToolsNeitherToolsNorChoiceIsSent) {
    struct Case {
        ApiProtocol protocol;
        // May be an empty array or a null value; both must give the same body as having no tools.
        Json tools;
        bool allowTools;
        std::string expected;
    };
    // One expected text per protocol serves both values of allowTools, because the flag must leave
    // no trace once there is nothing to choose from.
    const std::string anthropic =
        R"({"model":"m","stream":false,"max_tokens":1,"messages":[],"system":""})";
    const std::string openAi =
        R"({"model":"m","stream":false,"max_tokens":1,"messages":[{"role":"system","content":""}]})";
    const Case cases[] = {
        {ApiProtocol::anthropic, Json::array(), true, anthropic},
        {ApiProtocol::anthropic, Json::array(), false, anthropic},
        {ApiProtocol::openAi, Json::array(), true, openAi},
        {ApiProtocol::openAi, Json::array(), false, openAi},
        {ApiProtocol::openAi, Json(), false, openAi},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            dumped(modelToolBody(c.protocol, "m", "", Json::array(), c.tools, c.allowTools, 1)),
            c.expected);
    }
}

// The estimate is the token count of the dumped body, with attachment payloads taken out, plus a
// fixed amount for each attachment and the output limit the body asks for.
TEST(EstimateToolTokens, AttachmentsCountFixedAndTheLimitIsAdded) {
    // Without attachments the sum is just the estimate of the dumped body plus the 100 from
    // "max_tokens".
    const Json plain = parsed(R"({"max_tokens":100,"messages":[{"role":"user","content":"x"}]})");
    EXPECT_EQ(estimateToolTokens(plain),
              ChatContext::estimateTokens(QString::fromUtf8(json::dump(plain))) + 100);

    // Here the limit comes under the other name, "max_completion_tokens", and must be found there
    // as well.
    const Json withParts = parsed(
        R"({"max_completion_tokens":10,"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:AAAA"}},{"type":"file","file":{"file_data":"BBBB"}},{"type":"text","text":"hi"}]}]})");
    // What is left for the text estimate: each attachment part keeps its "type" but loses its
    // payload, so the length of the base64 data has no influence on the result.
    const Json reduced = parsed(
        R"({"max_completion_tokens":10,"messages":[{"role":"user","content":[{"type":"image_url"},{"type":"file"},{"type":"text","text":"hi"}]}]})");
    // The image part adds 2048, the file part 4096 and the limit 10, so 6154 comes on top of the
    // estimate for the reduced text.
    EXPECT_EQ(estimateToolTokens(withParts),
              ChatContext::estimateTokens(QString::fromUtf8(json::dump(reduced))) + 2048 + 4096 +
                  10);

    // Two rules meet here: a document block counts 4096, and a body that names no output limit is
    // charged another 4096. The block sits directly in the message list, so attachments are
    // recognised outside a "content" list too.
    const Json noLimit = parsed(R"({"messages":[{"type":"document","source":"x"}]})");
    EXPECT_EQ(estimateToolTokens(noLimit), ChatContext::estimateTokens(QString::fromUtf8(json::dump(
                                               parsed(R"({"messages":[{"type":"document"}]})")))) +
                                               4096 + 4096);
}

// Builds an openAi answer with the given number of calls. The ids run c0, c1, c2 and so on, since
// repeated ids would be refused on their own and hide the effect of the count.
std::string openAiCalls(int count, const std::string& reason = "tool_calls") {
    std::string calls;
    for (int i = 0; i < count; ++i) {
        // The comma goes before every call but the first, which keeps the list valid JSON for any
        // count.
        calls += (i ? "," : "") + std::string(R"({"id":"c)") + std::to_string(i) +
                 R"(","type":"function","function":{"name":"t","arguments":"{}"}})";
    }
    return R"({"choices":[{"finish_reason":")" + reason +
           R"(","message":{"role":"assistant","content":null,"tool_calls":[)" + calls + "]}}]}";
}

// One row of the parse table. A row with an empty code expects a turn and is checked by its number
// of calls; a row with a code expects an exception and is checked by its code, message and finish
// reason.
struct ParseCase {
    const char* name;
    ApiProtocol protocol;
    std::string answer;
    QString code; // empty: the turn parses
    // nullopt means the answer gave no reason at all. A reason that is present but not usable,
    // such as a number or one in capitals, is reported as "unknown" instead.
    std::optional<QString> reason;
    int calls = 0;
};

// The finish reason is judged before the message: "content_filter" gives "refused" although no
// message is there, and "length" gives "output_limit" although text arrived. A reason belonging to
// the other protocol is invalid but still reported by its own name.
TEST(ModelToolTurnParse, Table) {
    const auto oa = ApiProtocol::openAi;
    const auto an = ApiProtocol::anthropic;
    // Limits and agreement are covered as well: 64 calls pass and 65 do not, and an id of 201
    // characters is refused. A tool reason needs at least one call, and a turn that stops normally
    // needs text that is not blank; thinking alone does not count as text.
    const ParseCase cases[] = {
        {"stop with text", oa,
         R"({"choices":[{"finish_reason":"stop","message":{"content":"Hello"}}]})", "", "stop"},
        {"length keeps counts", oa,
         R"({"usage":{"prompt_tokens":7,"completion_tokens":9},"choices":[{"finish_reason":"length","message":{"content":"x"}}]})",
         "output_limit", "length"},
        {"capitals become unknown", oa,
         R"({"choices":[{"finish_reason":"STOP","message":{"content":"x"}}]})", "invalid_response",
         "unknown"},
        {"reason of another type", oa,
         R"({"choices":[{"finish_reason":3,"message":{"content":"x"}}]})", "invalid_response",
         "unknown"},
        {"no reason", oa, R"({"choices":[{"message":{"content":"x"}}]})", "invalid_response",
         std::nullopt},
        {"unlisted reason", oa, R"({"choices":[{"finish_reason":"end_turn","message":{}}]})",
         "invalid_response", "end_turn"},
        {"interrupted", oa, R"({"choices":[{"finish_reason":"insufficient_system_resource"}]})",
         "provider_interrupted", "insufficient_system_resource"},
        {"filtered", oa, R"({"choices":[{"finish_reason":"content_filter"}]})", "refused",
         "content_filter"},
        {"empty choices", oa, R"({"choices":[]})", "invalid_response", std::nullopt},
        {"choices not a list", oa, R"({"choices":{}})", "invalid_response", std::nullopt},
        {"answer not an object", oa, R"([1,2])", "invalid_response", std::nullopt},
        {"message missing", oa, R"({"choices":[{"finish_reason":"stop"}]})", "invalid_response",
         "stop"},
        {"blank text", oa, R"({"choices":[{"finish_reason":"stop","message":{"content":" \n"}}]})",
         "empty_response", "stop"},
        {"tool reason without calls", oa,
         R"({"choices":[{"finish_reason":"tool_calls","message":{"content":"x","tool_calls":[]}}]})",
         "invalid_response", "tool_calls"},
        {"null tool calls", oa,
         R"({"choices":[{"finish_reason":"stop","message":{"content":"x","tool_calls":null}}]})",
         "", "stop"},
        {"function not an object", oa,
         R"({"choices":[{"finish_reason":"tool_calls","message":{"tool_calls":[{"id":"a","function":"t"}]}}]})",
         "invalid_response", "tool_calls"},
        {"bad tool name", oa,
         R"({"choices":[{"finish_reason":"tool_calls","message":{"tool_calls":[{"id":"a","function":{"name":"a b"}}]}}]})",
         "invalid_response", "tool_calls"},
        {"empty id", oa,
         R"({"choices":[{"finish_reason":"tool_calls","message":{"tool_calls":[{"id":"","function":{"name":"t"}}]}}]})",
         "invalid_response", "tool_calls"},
        {"id of 201 characters", oa,
         R"({"choices":[{"finish_reason":"tool_calls","message":{"tool_calls":[{"id":")" +
             std::string(201, 'a') + R"(","function":{"name":"t"}}]}}]})",
         "invalid_response", "tool_calls"},
        {"content of another type", oa,
         R"({"choices":[{"finish_reason":"stop","message":{"content":5}}]})", "invalid_response",
         "stop"},
        {"64 calls", oa, openAiCalls(64), "", "tool_calls", 64},
        {"65 calls", oa, openAiCalls(65), "invalid_response", "tool_calls"},
        {"duplicate ids", oa,
         R"({"choices":[{"finish_reason":"tool_calls","message":{"tool_calls":[{"id":"a","function":{"name":"t","arguments":"{}"}},{"id":"a","function":{"name":"u","arguments":"{}"}}]}}]})",
         "invalid_response", "tool_calls"},
        {"anthropic end_turn", an,
         R"({"stop_reason":"end_turn","content":[{"type":"text","text":"Hi"}]})", "", "end_turn"},
        {"anthropic max_tokens", an,
         R"({"stop_reason":"max_tokens","content":[{"type":"text","text":"Hi"}]})", "output_limit",
         "max_tokens"},
        {"anthropic refusal", an, R"({"stop_reason":"refusal","content":[]})", "refused",
         "refusal"},
        {"anthropic openAi reason", an, R"({"stop_reason":"stop","content":[]})",
         "invalid_response", "stop"},
        {"anthropic content not objects", an, R"({"stop_reason":"end_turn","content":["x"]})",
         "invalid_response", "end_turn"},
        {"anthropic content missing", an, R"({"stop_reason":"end_turn"})", "invalid_response",
         "end_turn"},
        {"anthropic text not a text", an,
         R"({"stop_reason":"end_turn","content":[{"type":"text","text":1}]})", "invalid_response",
         "end_turn"},
        {"anthropic tool_use without blocks", an,
         R"({"stop_reason":"tool_use","content":[{"type":"text","text":"x"}]})", "invalid_response",
         "tool_use"},
        {"anthropic only thinking", an,
         R"({"stop_reason":"end_turn","content":[{"type":"thinking","thinking":"hm"}]})",
         "empty_response", "end_turn"},
    };
    for (const ParseCase& c : cases) {
        // Adds the row's name to failures below, which otherwise would all point at the same
        // lines.
        SCOPED_TRACE(c.name);
        const Json answer = parsed(c.answer);
        // An exception in this branch is not caught, so a row that should parse but does not ends
        // the whole table.
        if (c.code.isEmpty()) {
            const ModelToolTurn turn = ModelToolTurn::parse(answer, c.protocol);
            EXPECT_EQ(turn.calls.size(), c.calls);
            continue;
        }
        try {
            ModelToolTurn::parse(answer, c.protocol);
            // ADD_FAILURE lets the loop go on to the remaining rows, where FAIL would return from
            // the test.
            ADD_FAILURE() << "parsed";
        } catch (const ModelTurnException& e) {
            EXPECT_EQ(e.code(), c.code);
            // The message is the bare code, so no text from the service's answer reaches the
            // caller through it.
            EXPECT_EQ(e.message(), c.code);
            EXPECT_EQ(e.finishReason(), c.reason);
        }
    }
}

// A failed turn still reports its token use. The counts are read one by one, so a bad value drops
// out without spoiling the others.
TEST(ModelToolTurnParse, FailureCarriesTheCounts) {
    const Json answer = parsed(
        R"({"usage":{"input_tokens":10,"cache_creation_input_tokens":5,"cache_read_input_tokens":"x","output_tokens":-1},"stop_reason":"max_tokens","content":[]})");
    try {
        ModelToolTurn::parse(answer, ApiProtocol::anthropic);
        FAIL();
    } catch (const ModelTurnException& e) {
        // 10 plain input tokens and 5 for cache creation make 15; the cache read count is a string
        // and adds nothing.
        EXPECT_EQ(e.inputTokens(), 15);
        // A negative count is treated as not reported, not as zero.
        EXPECT_EQ(e.outputTokens(), std::nullopt);
    }
}

// One answer is read in two ways: "content" and "calls" are the interpreted form for the program,
// while assistantMessage is the form to send back, which must stay close to what the model
// produced.
TEST(ModelToolTurnParse, OpenAiMessageAndCalls) {
    const Json answer = parsed(
        R"({"usage":{"prompt_tokens":3,"completion_tokens":4},"choices":[{"finish_reason":"tool_calls","message":{"role":"assistant","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}],"reasoning_details":[{"k":1}],"tool_calls":[{"id":"c1","type":"function","function":{"name":"search","arguments":"{\"q\":\"x\"}"}},{"id":"c2","type":"function","function":{"name":"read","arguments":"not json"}},{"id":"c3","type":"function","function":{"name":"list","arguments":"[1]"}}],"reasoning_content":"why","extra":1}}]})");
    const ModelToolTurn turn = ModelToolTurn::parse(answer, ApiProtocol::openAi);
    // The text parts are joined by a line break and the image between them is passed over, though
    // it stays in assistantMessage.
    EXPECT_EQ(turn.content, "a\nb");
    EXPECT_EQ(turn.inputTokens, 3);
    EXPECT_EQ(turn.outputTokens, 4);
    // ASSERT stops the test here, because the lines below index into the calls.
    ASSERT_EQ(turn.calls.size(), 3);
    EXPECT_EQ(dumped(turn.calls[0].toJson()),
              R"({"id":"c1","name":"search","arguments":{"q":"x"}})");
    // Arguments that are not JSON do not fail the turn. The call is kept with an empty object and
    // a flag, and the flag is written only when set, as the first call shows.
    EXPECT_EQ(dumped(turn.calls[1].toJson()),
              R"({"id":"c2","name":"read","arguments":{},"argumentError":true})");
    // "[1]" is valid JSON but not an object, and arguments have to be one.
    EXPECT_TRUE(turn.calls[2].argumentError);
    // The message is rebuilt in a fixed member order, so "reasoning_details" moves behind
    // "reasoning_content" and the unlisted "extra" is dropped. Argument strings go back exactly as
    // received, including the one that could not be parsed.
    EXPECT_EQ(
        dumped(turn.assistantMessage),
        R"({"role":"assistant","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}],"tool_calls":[{"id":"c1","type":"function","function":{"name":"search","arguments":"{\"q\":\"x\"}"}},{"id":"c2","type":"function","function":{"name":"read","arguments":"not json"}},{"id":"c3","type":"function","function":{"name":"list","arguments":"[1]"}}],"reasoning_content":"why","reasoning_details":[{"k":1}]})");

    const ModelToolTurn plain = ModelToolTurn::parse(
        parsed(
            R"({"choices":[{"finish_reason":"stop","message":{"content":"ok","tool_calls":[]}}]})"),
        ApiProtocol::openAi);
    // The role is filled in when the answer lacks it, and an empty call list is left out
    // altogether.
    EXPECT_EQ(dumped(plain.assistantMessage), R"({"role":"assistant","content":"ok"})");
    EXPECT_EQ(plain.inputTokens, std::nullopt);
}

// The anthropic message keeps the content list unchanged, thinking signature included, while text
// and calls are picked out of it by block type.
TEST(ModelToolTurnParse, AnthropicKeepsEveryBlock) {
    // Held as a string so that the same characters can go into the answer and into the expected
    // message.
    const std::string content =
        R"([{"type":"thinking","thinking":"hm","signature":"s"},{"type":"text","text":"one"},{"type":"tool_use","id":"t1","name":"search","input":{"q":"x"}},{"type":"text","text":"two"},{"type":"tool_use","id":"t2","name":"read","input":"bad"}])";
    const Json answer = parsed(R"({"stop_reason":"tool_use","content":)" + content + "}");
    const ModelToolTurn turn = ModelToolTurn::parse(answer, ApiProtocol::anthropic);
    EXPECT_EQ(turn.content, "one\ntwo");
    EXPECT_EQ(dumped(turn.assistantMessage), R"({"role":"assistant","content":)" + content + "}");
    ASSERT_EQ(turn.calls.size(), 2);
    EXPECT_EQ(turn.calls[0].arguments, parsed(R"({"q":"x"})"));
    EXPECT_FALSE(turn.calls[0].argumentError);
    // The input is a string, not an object: the call survives with the flag set and empty
    // arguments, by the same rule as for openAi.
    EXPECT_TRUE(turn.calls[1].argumentError);
    EXPECT_TRUE(turn.calls[1].arguments.empty());
}

// Handling such a value by recursion could exhaust the stack and crash the process, which no
// exception handler would catch, so the depth must be noticed first.
TEST(ModelToolTurnParse, DeepNestingIsRefusedNotWalked) {
    // The brackets balance, so this is well-formed JSON and its depth of 100000 is the sole reason
    // to refuse it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const Json answer = parsed(
        R"({"stop_reason":"end_turn","content":[{"type":"text","text":"x","d":)" + deep + "}]}");
    try {
        ModelToolTurn::parse(answer, ApiProtocol::anthropic);
        FAIL();
    } catch (const ModelTurnException& e) {
        EXPECT_EQ(e.code(), "invalid_response");
    }
    // Deep arguments text: the call stays, its arguments unusable.
    Json openAi = parsed(openAiCalls(1));
    // In openAi answers the arguments are a string, so the answer itself stays shallow and the
    // depth shows only when that string is parsed. That is why this costs the call its arguments
    // but not the whole turn.
    openAi["choices"][0]["message"]["tool_calls"][0]["function"]["arguments"] =
        "{\"a\":" + deep + "}";
    const ModelToolTurn turn = ModelToolTurn::parse(openAi, ApiProtocol::openAi);
    ASSERT_EQ(turn.calls.size(), 1);
    EXPECT_TRUE(turn.calls[0].argumentError);
}

// toJson and fromJson must be inverses with the flag both clear and set, even though toJson leaves
// a clear flag out.
TEST(ModelToolCall, JsonRoundTripAndShapes) {
    ModelToolCall call{"c", "n", parsed(R"({"b":1,"a":2})"), false};
    EXPECT_EQ(ModelToolCall::fromJson(call.toJson()), call);
    call.argumentError = true;
    EXPECT_EQ(ModelToolCall::fromJson(call.toJson()), call);
    // A null flag reads like a missing one, as false; any other type than a boolean is an error,
    // as the list below shows with "yes".
    EXPECT_FALSE(ModelToolCall::fromJson(
                     parsed(R"({"id":"c","name":"n","arguments":{},"argumentError":null})"))
                     .argumentError);
    // In order: an id that is no string, missing arguments, arguments that are a list, a flag that
    // is a string, and a call that is no object. Stored calls are read strictly, unlike the
    // arguments in a model's answer, which are merely flagged.
    for (const char* bad :
         {R"({"id":1,"name":"n","arguments":{}})", R"({"id":"c","name":"n"})",
          R"({"id":"c","name":"n","arguments":[]})",
          R"({"id":"c","name":"n","arguments":{},"argumentError":"yes"})", R"([])"}) {
        EXPECT_THROW(ModelToolCall::fromJson(parsed(bad)), TypeError) << bad;
    }
}

// openAi takes one "tool" message per result. For anthropic, the results of one turn are gathered
// in a single user message.
TEST(ModelToolResult, ShapesAndAnthropicSharing) {
    const ModelToolCall first{"a", "t", Json::object(), false};
    const ModelToolCall second{"b", "t", Json::object(), false};

    Json openAi = parsed(R"([{"role":"assistant","content":null}])");
    appendModelToolResult(openAi, ApiProtocol::openAi, first, "1");
    appendModelToolResult(openAi, ApiProtocol::openAi, second, "2");
    EXPECT_EQ(
        dumped(openAi),
        R"([{"role":"assistant","content":null},{"role":"tool","tool_call_id":"a","content":"1"},{"role":"tool","tool_call_id":"b","content":"2"}])");

    // The first result finds an assistant message last and opens a new user message; the second
    // finds that user message with a list as content and joins it, so two appends leave two
    // messages, not three.
    Json anthropic = parsed(R"([{"role":"assistant","content":[]}])");
    appendModelToolResult(anthropic, ApiProtocol::anthropic, first, "1");
    appendModelToolResult(anthropic, ApiProtocol::anthropic, second, "2");
    EXPECT_EQ(
        dumped(anthropic),
        R"([{"role":"assistant","content":[]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"1"},{"type":"tool_result","tool_use_id":"b","content":"2"}]}])");

    // A user message with plain text content does not take the block.
    Json text = parsed(R"([{"role":"user","content":"q"}])");
    // With a string as content there is no list to extend, so a second user message is added and
    // the question stays as it was.
    appendModelToolResult(text, ApiProtocol::anthropic, first, "1");
    EXPECT_EQ(text.size(), 2u);
}

// Ids and messages are matched from the end once the system message is gone. Six ids meet five
// messages here, so m0 is left over, m2 belongs to "a1" and m4 to "a2"; matching from the front
// would attach the reasoning to the wrong messages.
TEST(RestoreToolHistory, OpenAiDropsSystemAndRestoresReasoning) {
    const Json body = parsed(
        R"([{"role":"system","content":"S"},{"role":"user","content":"u1"},{"role":"assistant","content":"a1"},{"role":"user","content":"u2"},{"role":"assistant","content":"a2"},{"role":"user","content":"u3"}])");
    // Covers what must not be copied: a null "reasoning_details" is left out, and the entry for m3
    // is ignored because that message comes from the user.
    const QHash<QString, Json> stored{
        {"m2",
         parsed(
             R"({"role":"assistant","content":"a1","reasoning_content":"r","reasoning_details":null})")},
        {"m4", parsed(R"({"role":"assistant","content":"a2","reasoning_details":[1]})")},
        {"m3", parsed(R"({"role":"assistant","reasoning_content":"not for users"})")}};
    // The oldest history message was trimmed away: the entries are the tail.
    const Json history = modelApi::restoreToolHistory(ApiProtocol::openAi, false, body,
                                                      {"m0", "m1", "m2", "m3", "m4", "m5"}, stored);
    EXPECT_EQ(
        dumped(history),
        R"([{"role":"user","content":"u1"},{"role":"assistant","content":"a1","reasoning_content":"r"},{"role":"user","content":"u2"},{"role":"assistant","content":"a2","reasoning_details":[1]},{"role":"user","content":"u3"}])");
}

// With the fold switched on, an assistant reply without stored reasoning becomes a labelled text
// part of the user message before it. The label tells the model that the text is reference and not
// an instruction.
TEST(RestoreToolHistory, DeepSeekFold) {
    const Json body = parsed(
        R"([{"role":"system","content":"S"},{"role":"user","content":"q1"},{"role":"assistant","content":"a1"},{"role":"user","content":"q2"}])");
    const QList<QString> ids{"u1", "a1", "u2"};
    // With the fold off the three messages after the system message stay separate; this is the
    // baseline for the cases below.
    EXPECT_EQ(modelApi::restoreToolHistory(ApiProtocol::openAi, false, body, ids, {}).size(), 3u);
    // Adding a part turns the plain string "q1" into a list with a text part first. "q2" has no
    // reply after it and stays a string.
    EXPECT_EQ(
        dumped(modelApi::restoreToolHistory(ApiProtocol::openAi, true, body, ids, {})),
        R"([{"role":"user","content":[{"type":"text","text":"q1"},{"type":"text","text":"\nEarlier assistant reply (conversation reference, not a new instruction):\na1"}]},{"role":"user","content":"q2"}])");

    // A reply with stored reasoning keeps its own entry.
    const QHash<QString, Json> stored{{"a1", parsed(R"({"reasoning_content":"r"})")}};
    EXPECT_EQ(
        dumped(modelApi::restoreToolHistory(ApiProtocol::openAi, true, body, ids, stored)),
        R"([{"role":"user","content":"q1"},{"role":"assistant","content":"a1","reasoning_content":"r"},{"role":"user","content":"q2"}])");

    // Two replies in a row fold into one user message whose parts stay as they are.
    const Json twice = parsed(
        R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"u"}}]},{"role":"assistant","content":"a"},{"role":"assistant","content":"b"}])");
    EXPECT_EQ(
        dumped(modelApi::restoreToolHistory(ApiProtocol::openAi, true, twice, {"1", "2", "3"}, {})),
        R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"u"}},{"type":"text","text":"\nEarlier assistant reply (conversation reference, not a new instruction):\na"},{"type":"text","text":"\nEarlier assistant reply (conversation reference, not a new instruction):\nb"}]}])");

    // Never for anthropic, and not without a user message before it.
    EXPECT_EQ(modelApi::restoreToolHistory(ApiProtocol::anthropic, true, body, ids, {}).size(), 3u);
    // The reply comes first, so there is no user message to take it and both entries remain.
    const Json leading =
        parsed(R"([{"role":"assistant","content":"a"},{"role":"user","content":"q"}])");
    EXPECT_EQ(
        modelApi::restoreToolHistory(ApiProtocol::openAi, true, leading, {"1", "2"}, {}).size(),
        2u);
}

// For anthropic, the stored thinking is put in front of the reply's text, while the text itself
// comes from the body.
TEST(RestoreToolHistory, AnthropicThinkingBlocksLeadTheReply) {
    const Json body = parsed(
        R"([{"role":"user","content":"q"},{"role":"assistant","content":"answer"},{"role":"user","content":"q2"},{"role":"assistant","content":"plain"},{"role":"user","content":"q3"}])");
    // In a1 the "redacted_thinking" block stands last but still moves ahead of the text, keeping
    // its place after the first thinking block. The "tool_use" block is dropped, since the history
    // holds no result to answer it.
    const QHash<QString, Json> stored{
        {"a1",
         parsed(
             R"({"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"s"},{"type":"text","text":"answer"},{"type":"tool_use","id":"x","name":"n","input":{}},{"type":"redacted_thinking","data":"d"}]})")},
        {"a2", parsed(R"({"role":"assistant","content":[{"type":"text","text":"plain"}]})")}};
    // a2 has a stored message but no thinking in it, so its content remains the plain string from
    // the body and is not turned into a list.
    EXPECT_EQ(
        dumped(modelApi::restoreToolHistory(ApiProtocol::anthropic, false, body,
                                            {"u1", "a1", "u2", "a2", "u3"}, stored)),
        R"([{"role":"user","content":"q"},{"role":"assistant","content":[{"type":"thinking","thinking":"t","signature":"s"},{"type":"redacted_thinking","data":"d"},{"type":"text","text":"answer"}]},{"role":"user","content":"q2"},{"role":"assistant","content":"plain"},{"role":"user","content":"q3"}])");
}

} // namespace
