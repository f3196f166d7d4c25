/*
 * Tests how an agent's request is made to fit a model's context window. AgentContext::excerpt()
 * shortens long strings inside one JSON tool result; AgentContext::prepare() applies it in steps
 * to the older results, then to the newest, may drop whole early turns, and throws
 * AgentContextException when the request still does not fit. The helpers estimate() and prepare()
 * use the same model, prompt, tools and limit, so an estimate of the wanted outcome serves as a
 * window that it fills exactly. The last test sends prepared requests through the real client to
 * show that both sides count alike.
 */
#include "agent/AgentContext.h"

#include "api/ModelApiClient.h"
#include "api/ModelToolTurn.h"
#include "core/AttachmentStore.h"
#include "core/Text.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

// A named namespace: these short helper names recur in the test files compiled beside it.
namespace agentContextTest {

using testsupport::dumped;
using testsupport::LoopbackServer;
using testsupport::parsed;
using testsupport::Reply;

const QString model = QStringLiteral("m1");
const QString systemPrompt = QStringLiteral("Be exact.");
// The tools are part of the request body and so count towards the estimate, just like the system
// prompt.
const Json tools = parsed(R"([{"name":"web_search","description":"Search","parameters":{}}])");

// The count is of units, not characters: a unit of two code points repeated 1000 times gives 2000
// code points.
QString repeated(const QString& unit, int count) {
    QString text;
    for (int i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

// A tool result as the search tool writes it, with one long excerpt.
QString sourcesResult(const QString& excerpt) {
    Json result = Json::object();
    result["sources"] = Json::array({Json{{"title", "Title"}, {"excerpt", json::toStd(excerpt)}}});
    return QString::fromStdString(dumped(result));
}

Json message(const char* role, const QString& content) {
    return Json{{"role", role}, {"content", json::toStd(content)}};
}

// The OpenAI form of a tool result. Tests that cover both protocols use appendModelToolResult()
// instead, which picks the form.
Json toolMessage(const QString& content) {
    return Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", json::toStd(content)}};
}

// Measures the body that would be sent, not just the messages. The arguments must stay the same as
// in prepare() below, or windows taken from this estimate would no longer be exact.
qint64 estimate(ApiProtocol protocol, const Json& messages) {
    return estimateToolTokens(
        modelToolBody(protocol, model, systemPrompt, messages, tools, true, 1000));
}

AgentContext::Prepared prepare(ApiProtocol protocol, const Json& messages, qint64 droppable,
                               qint64 window) {
    return AgentContext::prepare(true, messages, model, 1000, droppable, systemPrompt, protocol,
                                 tools, window);
}

// The excerpt string inside a sources result.
QString excerptOf(const QString& result) {
    return json::toQString(parsed(result.toUtf8())["sources"][0]["excerpt"].get<std::string>());
}

TEST(AgentContextExcerpt, CutsTextAndExcerptStringsOfObjectsAndSaysSo) {
    const QString longText = repeated(QStringLiteral("a"), 5000);
    const QString cut = AgentContext::excerpt(sourcesResult(longText), 2000);
    const Json walked = parsed(cut.toUtf8());
    EXPECT_EQ(walked["sources"][0]["title"], "Title");
    // A limit of 2000 keeps three quarters from the front and one quarter from the end, 1500 and
    // 500, with the ellipsis on top. The cut string is therefore 2001 code points long, one more
    // than the limit.
    EXPECT_EQ(excerptOf(cut), repeated(QStringLiteral("a"), 1500) + QStringLiteral("\u2026") +
                                  repeated(QStringLiteral("a"), 500));
    ASSERT_EQ(walked.size(), 2u);
    // The note comes last although its name sorts before sources, so the object keeps its order of
    // insertion. The size check above guarantees that there is a last element.
    EXPECT_EQ(std::prev(walked.end()).key(), "context_note");
    EXPECT_EQ(walked["context_note"],
              "Excerpts shortened for context; full output is retained in the execution log. "
              "Read specific sources again if needed.");

    // With a limit of 0 nothing remains of the excerpt but the ellipsis.
    EXPECT_EQ(excerptOf(AgentContext::excerpt(sourcesResult(longText), 0)),
              QStringLiteral("\u2026"));

    // Code points, not UTF-16 units: CJK and emoji count one each, and no pair is split.
    const QString wide = repeated(QStringLiteral("字\U0001F600"), 1000);
    const QString wideCut = excerptOf(AgentContext::excerpt(sourcesResult(wide), 200));
    EXPECT_EQ(text::codePointLength(wideCut), 201);
    EXPECT_EQ(wideCut, repeated(QStringLiteral("字\U0001F600"), 75) + QStringLiteral("\u2026") +
                           repeated(QStringLiteral("字\U0001F600"), 25));
    // Replacing lone surrogates changes nothing, so no emoji was cut between its two halves.
    EXPECT_EQ(wideCut, text::replaceLoneSurrogates(wideCut));
}

TEST(AgentContextExcerpt, LeavesEverythingElseAsItStands) {
    // A string that sits directly in a list is left alone, even at 3000 characters against a limit
    // of 200.
    const QString stringsInLists =
        QString::fromStdString(dumped(Json{{"items", Json::array({std::string(3000, 'x')})}}));
    // Each result must come back exactly as it went in: words that are not JSON, an excerpt of
    // just 2000 code points, strings directly in lists, a bare string at the top, and a number and
    // a null under names whose strings would be cut.
    const std::pair<QString, qsizetype> cases[] = {
        {QStringLiteral("plain words, not JSON ") + repeated(QStringLiteral("z"), 3000), 200},
        {sourcesResult(repeated(QStringLiteral("字"), 2000)), 2000}, // exactly the limit
        {stringsInLists, 200},
        {QStringLiteral("[\"") + repeated(QStringLiteral("y"), 3000) + QStringLiteral("\"]"), 200},
        {QStringLiteral("\"") + repeated(QStringLiteral("y"), 3000) + QStringLiteral("\""), 0},
        {QStringLiteral(R"({"text": 12345, "excerpt": null})"), 0},
    };
    for (const auto& [result, limit] : cases) {
        EXPECT_EQ(AgentContext::excerpt(result, limit), result) << result.left(40).toStdString();
    }
    // A list of objects is walked, but a list at the top gets no note.
    const QString list = QStringLiteral(R"([{"text":")") + repeated(QStringLiteral("t"), 300) +
                         QStringLiteral("\"}]");
    // The 300 characters become 150, the ellipsis and 50, so 201. The note is a key of an object,
    // and a list at the top has no place for one.
    const Json walked = parsed(AgentContext::excerpt(list, 200).toUtf8());
    ASSERT_TRUE(walked.is_array());
    EXPECT_EQ(text::codePointLength(json::toQString(walked[0]["text"].get<std::string>())), 201);
}

TEST(AgentContext, ARequestThatFitsComesBackAsACopyAndTheCallersListStays) {
    const Json messages = Json::array(
        {message("user", QStringLiteral("goal")), toolMessage(sourcesResult(QStringLiteral("x")))});
    // Kept as text, so the comparison covers the order of keys and each nested value.
    const std::string before = dumped(messages);
    // The window equals the estimate exactly, which shows that a request as large as the window
    // still fits.
    const AgentContext::Prepared prepared =
        prepare(ApiProtocol::openAi, messages, 0, estimate(ApiProtocol::openAi, messages));
    EXPECT_FALSE(prepared.compacted);
    EXPECT_EQ(dumped(prepared.messages), before);
    EXPECT_EQ(prepared.tokens, estimate(ApiProtocol::openAi, messages));

    // Shortening works on the copy, at every depth.
    Json large = messages;
    // The long text lies two levels down, inside JSON that is itself a string in the message. A
    // copy that shared its inner parts with the caller's list would show up as a change in large.
    large[1]["content"] = json::toStd(sourcesResult(repeated(QStringLiteral("x"), 9000)));
    const std::string largeBefore = dumped(large);
    const AgentContext::Prepared cut = prepare(ApiProtocol::openAi, large, 0, 3000);
    EXPECT_TRUE(cut.compacted);
    EXPECT_EQ(dumped(large), largeBefore);
    // The count returned must belong to the shortened list, not to the one passed in.
    EXPECT_EQ(cut.tokens, estimate(ApiProtocol::openAi, cut.messages));
    EXPECT_LE(cut.tokens, 3000);
}

TEST(AgentContext, OlderResultsShrinkFirstThenTheNewestAndTheGoalStays) {
    for (const ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
        // A task outside any chat: one goal message, nothing may be dropped.
        Json messages = Json::array({message("user", QStringLiteral("goal"))});
        const QString older = sourcesResult(repeated(QStringLiteral("o"), 6000));
        const QString newest = sourcesResult(repeated(QStringLiteral("n"), 6000));
        // The calls supply the ids that tie each result to its request. The finished list holds
        // the goal at 0, the older result at 2 and the newest at 4, with assistant messages
        // between them.
        ModelToolCall first{QStringLiteral("c1"), QStringLiteral("web_search")};
        ModelToolCall second{QStringLiteral("c2"), QStringLiteral("web_search")};
        messages.push_back(Json{{"role", "assistant"}, {"content", "searching"}});
        appendModelToolResult(messages, protocol, first, older);
        if (protocol == ApiProtocol::anthropic) {
            // A text block beside the results is neither a result nor shortened.
            messages.back()["content"].push_back(
                Json{{"type", "text"}, {"text", std::string(3000, 't')}});
        }
        messages.push_back(Json{{"role", "assistant"}, {"content", "reading"}});
        appendModelToolResult(messages, protocol, second, newest);

        // Just enough room once the older result is at 200 code points and the newest whole.
        Json target = messages;
        // Finds the older result's text in either form. In the Anthropic form it is the first
        // block of the message, because the extra text block was added behind it.
        auto olderAt = [&](Json& list) -> Json& {
            return protocol == ApiProtocol::anthropic ? list[2]["content"][0]["content"]
                                                      : list[2]["content"];
        };
        auto newestAt = [&](Json& list) -> Json& {
            return protocol == ApiProtocol::anthropic ? list[4]["content"][0]["content"]
                                                      : list[4]["content"];
        };
        // Follows the steps prepare() takes, each starting from the last one's text: 6000 code
        // points become 2001, 1001, 501 and then 201, ellipses included.
        QString step = older;
        for (const int limit : {2000, 1000, 500, 200}) {
            step = AgentContext::excerpt(step, limit);
        }
        olderAt(target) = json::toStd(step);
        // The window is the exact size of the wanted list. Stopping one step earlier would not
        // fit, and shortening the newest result before the older one reached 200 would give a
        // different list.
        const AgentContext::Prepared prepared =
            prepare(protocol, messages, 0, estimate(protocol, target));
        EXPECT_TRUE(prepared.compacted);
        EXPECT_EQ(dumped(prepared.messages), dumped(target));

        // No room: every result at its floor, the goal still first, then the failure.
        try {
            // No request fits into 10 tokens, so prepare() goes through each step it has before it
            // gives up.
            prepare(protocol, messages, 0, 10);
            ADD_FAILURE() << "expected AgentContextException";
        } catch (const AgentContextException& error) {
            Json floor = messages;
            // As a last step the older result drops to the bare ellipsis, while the newest below
            // stops at the 200 step. The model thus keeps a readable part of what it asked for
            // last.
            olderAt(floor) = json::toStd(AgentContext::excerpt(step, 0));
            QString newestFloor = newest;
            for (const int limit : {2000, 1000, 500, 200}) {
                newestFloor = AgentContext::excerpt(newestFloor, limit);
            }
            newestAt(floor) = json::toStd(newestFloor);
            // The exception carries the size of the smallest request that could be reached, so it
            // can be checked against a list built by hand.
            EXPECT_EQ(error.tokens(), estimate(protocol, floor));
            EXPECT_EQ(floor[0], messages[0]);
        }
    }
}

TEST(AgentContext, DroppingTakesWholeTurnsOldestFirstAndStopsAtTheDroppableCount) {
    const QString bulky = repeated(QStringLiteral("b"), 4000); // not JSON, so never shortened
    // Two earlier turns, each a question with its bulky answer, at indexes 0 to 3, followed by the
    // task's own goal at 4 and its first reply at 5.
    const Json messages = Json::array({
        message("user", QStringLiteral("earlier question")),
        message("assistant", bulky),
        message("user", QStringLiteral("second question")),
        message("assistant", bulky),
        message("user", QStringLiteral("the task's goal")),
        message("assistant", QStringLiteral("working")),
    });
    // The list from an index to its end, which is what remains after the messages before it are
    // dropped.
    const auto from = [&](std::size_t index) {
        Json rest = Json::array();
        for (std::size_t i = index; i < messages.size(); ++i) {
            rest.push_back(messages[i]);
        }
        return rest;
    };
    const qint64 afterFirstDrop = estimate(ApiProtocol::openAi, from(2));
    const qint64 afterSecondDrop = estimate(ApiProtocol::openAi, from(4));

    // Four messages may go, but the request fits once the first turn is out, so the second turn
    // must stay.
    const AgentContext::Prepared one = prepare(ApiProtocol::openAi, messages, 4, afterFirstDrop);
    EXPECT_TRUE(one.compacted);
    EXPECT_EQ(dumped(one.messages), dumped(from(2)));

    // This window needs both turns gone, which uses up the droppable count of 4 exactly and leaves
    // the goal as the first message.
    const AgentContext::Prepared two = prepare(ApiProtocol::openAi, messages, 4, afterSecondDrop);
    EXPECT_EQ(dumped(two.messages), dumped(from(4)));

    // With three droppable the second turn may not go: the smallest request keeps it.
    try {
        // The second turn ends at index 3, so dropping it would take four messages where three are
        // allowed. Turns are not split, so the drop stops after two messages and the rest is too
        // large.
        prepare(ApiProtocol::openAi, messages, 3, afterSecondDrop);
        ADD_FAILURE() << "expected AgentContextException";
    } catch (const AgentContextException& error) {
        EXPECT_EQ(error.tokens(), afterFirstDrop);
    }

    // Nothing to shorten and nothing droppable: the unchanged estimate.
    try {
        // The old questions and answers are still in the list, but with a droppable count of 0
        // they are treated as part of the task and stay.
        prepare(ApiProtocol::openAi, messages, 0, 10);
        ADD_FAILURE() << "expected AgentContextException";
    } catch (const AgentContextException& error) {
        EXPECT_EQ(error.tokens(), estimate(ApiProtocol::openAi, messages));
    }
}

TEST(AgentContext, AUserMessageHoldingToolResultsIsNotAHumanTurn) {
    // The finished list holds the goal at 0, a long assistant message at 1, a tool result under
    // the user role at 2 and the real user message at 3.
    Json messages = Json::array({message("user", QStringLiteral("goal"))});
    messages.push_back(Json{{"role", "assistant"}, {"content", std::string(4000, 'a')}});
    appendModelToolResult(messages, ApiProtocol::anthropic,
                          ModelToolCall{QStringLiteral("t1"), QStringLiteral("web_search")},
                          QStringLiteral("not json"));
    // The next human turn starts here, at index 3, which the droppable count of 3 just allows.
    // Starting at index 2 instead would leave a tool result in front without the call it answers,
    // and the window has room for the refine message alone.
    messages.push_back(message("user", QStringLiteral("refine")));
    // The tool-result message at index 2 is passed over: the drop goes to the refine message.
    const AgentContext::Prepared prepared = prepare(
        ApiProtocol::anthropic, messages, 3,
        estimate(ApiProtocol::anthropic, Json::array({message("user", QStringLiteral("refine"))})));
    ASSERT_EQ(prepared.messages.size(), 1u);
    EXPECT_EQ(prepared.messages[0]["content"], "refine");
}

// The client checks the same estimate against the same window before it sends anything.
TEST(AgentContext, APreparedRequestPassesTheClientsOwnCheck) {
    EnglishTexts texts;
    AttachmentFiles files;
    AttachmentStore store{files.folder()};
    LoopbackServer server;
    // The answers stand in the same order as the protocols below, since one index picks from both.
    const QByteArray answers[] = {
        R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"Done"}}]})",
        R"({"stop_reason":"end_turn","content":[{"type":"text","text":"Done"}]})"};
    const ApiProtocol protocols[] = {ApiProtocol::openAi, ApiProtocol::anthropic};
    for (int i = 0; i < 2; ++i) {
        const ApiProtocol protocol = protocols[i];
        Json messages = Json::array({message("user", QStringLiteral("goal"))});
        messages.push_back(Json{{"role", "assistant"}, {"content", "searching"}});
        appendModelToolResult(messages, protocol,
                              ModelToolCall{QStringLiteral("c1"), QStringLiteral("web_search")},
                              sourcesResult(repeated(QStringLiteral("s"), 20000)));
        const qint64 window = 2500;
        // The excerpt of 20,000 characters has to be brought within the 2500 token window before
        // the client sees it.
        const AgentContext::Prepared prepared = prepare(protocol, messages, 0, window);
        ASSERT_LE(prepared.tokens, window);

        ProviderConfig config;
        config.name = QStringLiteral("Test");
        config.baseUrl = QString::fromUtf8(server.url("/v1"));
        config.protocol = protocol;
        ModelApiClient client(config, QStringLiteral("k"), &store);
        ModelApiClient::ToolTurnOptions options;
        // The client gets the same window, and toolTurn() below the same model, prompt, tools and
        // 1000, so both sides measure the same body. A difference in how they count could make the
        // client refuse a request that prepare() let through.
        options.contextWindowTokens = window;
        server.enqueue(Reply::json(200, answers[i]));
        const ModelToolTurn turn =
            await(client.toolTurn(prepared.messages, model, 1000, systemPrompt, tools, options));
        EXPECT_EQ(turn.content, QStringLiteral("Done"));
    }
    // One request for each protocol reached the server, so neither was stopped by the client's own
    // check.
    EXPECT_EQ(server.requests().size(), 2);
}

} // namespace agentContextTest
