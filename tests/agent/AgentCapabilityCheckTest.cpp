/*
 * Drives AgentCapabilityCheck with scripted model answers and a hand-moved clock, so that neither
 * network nor real time is involved. A test queues answers on the shared Script, builds a check
 * with make(), awaits run(), then reads the recorded requests and the cancel count from the same
 * Script. A passing exchange has two turns: the model calls the probe tool exactly as asked, then
 * answers with text once it has the result. Unfit or empty answers give inconclusive, while
 * service failures, the time limit and cancel() surface as ApiException.
 */
#include "agent/AgentCapabilityCheck.h"

#include "api/ApiException.h"
#include "api/ModelToolTurn.h"
#include "support/Async.h"
#include "support/ManualClock.h"
#include "support/ScriptedTurnClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

using Script = ScriptedTurnClient::Script;

// The request count tells at which turn the check gave up: 1 means the first answer was already
// judged unfit and no second turn was sent, 2 means the verdict fell on the second answer.
struct CapabilityCase {
    const char* name;
    std::function<void(Script&)> turns;
    AgentCapabilityResult expected;
    std::size_t requests;
};

// The default arguments are the ones the check accepts. Cases override them to show how strict the
// comparison is: "OK" in capitals, the number 1, an added key and an empty object are each
// refused.
ModelToolCall capabilityProbe(const char* arguments = R"({"value":"ok"})") {
    return ScriptedTurnClient::call(QStringLiteral("c1"), QStringLiteral("agent_probe"), arguments);
}

// An empty answer reaches the check as an exception rather than as a turn. The check has to turn
// this one into inconclusive, whereas an ApiException is passed on to the caller.
std::exception_ptr capabilityEmpty() {
    return std::make_exception_ptr(
        ModelTurnException(QString::fromLatin1(modelTurnCode::emptyResponse)));
}

// Queues the first-turn answer that the check accepts, so that whatever is queued next is judged
// as the second turn.
void capabilityProbed(Script& script) {
    script.addCalls({capabilityProbe()});
}

class AgentCapabilityCheckTest : public ::testing::Test {
protected:
    // The check owns its client, but the client shares the Script with the test. The script member
    // is read at this call, so a test that replaces it must do so before make().
    AgentCapabilityCheck make(ApiProtocol protocol = ApiProtocol::openAi) {
        return AgentCapabilityCheck(std::make_unique<ScriptedTurnClient>(script), "probe-model",
                                    protocol, clock);
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    ManualClock clock;
};

TEST_F(AgentCapabilityCheckTest, JudgesTheExchangeTurnByTurn) {
    const std::vector<CapabilityCase> cases = {
        {"plain text first", [](Script& s) { s.addText(QStringLiteral("OK")); },
         AgentCapabilityResult::inconclusive, 1},
        {"two calls",
         [](Script& s) {
             // Both calls are correct in themselves, so the verdict rests on their number alone.
             s.addCalls({capabilityProbe(),
                         ScriptedTurnClient::call("c2", "agent_probe", R"({"value":"ok"})")});
         },
         AgentCapabilityResult::inconclusive, 1},
        {"another name",
         [](Script& s) {
             s.addCalls({ScriptedTurnClient::call("c1", "web_search", R"({"value":"ok"})")});
         },
         AgentCapabilityResult::inconclusive, 1},
        {"arguments not an object",
         [](Script& s) {
             ModelToolCall broken = capabilityProbe();
             // The arguments still read {"value":"ok"}, so this flag alone has to make the call
             // unfit.
             broken.argumentError = true;
             s.addCalls({broken});
         },
         AgentCapabilityResult::inconclusive, 1},
        {"an extra argument",
         [](Script& s) { s.addCalls({capabilityProbe(R"({"value":"ok","more":1})")}); },
         AgentCapabilityResult::inconclusive, 1},
        {"value OK", [](Script& s) { s.addCalls({capabilityProbe(R"({"value":"OK"})")}); },
         AgentCapabilityResult::inconclusive, 1},
        {"value 1", [](Script& s) { s.addCalls({capabilityProbe(R"({"value":1})")}); },
         AgentCapabilityResult::inconclusive, 1},
        {"no arguments", [](Script& s) { s.addCalls({capabilityProbe("{}")}); },
         AgentCapabilityResult::inconclusive, 1},
        {"second turn calls a tool",
         [](Script& s) {
             capabilityProbed(s);
             // A second correct probe call is still unfit here, because the second turn has to end
             // in text.
             s.addCalls({capabilityProbe()});
         },
         AgentCapabilityResult::inconclusive, 2},
        {"second turn blank",
         [](Script& s) {
             capabilityProbed(s);
             s.addText(QStringLiteral(" \n\t OK"));
             // Edits the answer just queued, so the check receives a turn whose text is nothing
             // but white space.
             s.answers.back().turn->content = QStringLiteral(" \n\t ");
         },
         AgentCapabilityResult::inconclusive, 2},
        // The service's client refuses an answer with neither calls nor text.
        {"second turn empty",
         [](Script& s) {
             capabilityProbed(s);
             s.addFailure(capabilityEmpty());
         },
         AgentCapabilityResult::inconclusive, 2},
        {"first turn empty", [](Script& s) { s.addFailure(capabilityEmpty()); },
         AgentCapabilityResult::inconclusive, 1},
        {"proper exchange",
         [](Script& s) {
             capabilityProbed(s);
             s.addText(QStringLiteral("OK"));
         },
         AgentCapabilityResult::passed, 2},
    };
    for (const CapabilityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new script for each case starts the request and cancel counts at zero and leaves no
        // unread answers from the case before.
        script = std::make_shared<Script>();
        c.turns(*script);
        AgentCapabilityCheck check = make();
        EXPECT_EQ(await(check.run()), c.expected);
        EXPECT_EQ(script->requests.size(), c.requests);
        // The client is cancelled at the end of a check whatever the verdict, the passing case
        // included.
        EXPECT_GE(script->cancels, 1);
        // The timer for the time limit must be gone once the check has ended.
        EXPECT_EQ(clock.pendingTimers(), 0U);
    }
}

TEST_F(AgentCapabilityCheckTest, AsksWithTheProbeAndFeedsItsResultBackInTheServiceForm) {
    for (const ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
        script = std::make_shared<Script>();
        capabilityProbed(*script);
        script->addText(QStringLiteral("OK"));
        AgentCapabilityCheck check = make(protocol);
        // A fatal assertion, because the lines below index both recorded requests.
        ASSERT_EQ(await(check.run()), AgentCapabilityResult::passed);
        ASSERT_EQ(script->requests.size(), 2U);

        const ScriptedTurnClient::Request& first = script->requests[0];
        EXPECT_EQ(first.model, "probe-model");
        EXPECT_EQ(first.outputLimit, 512);
        EXPECT_TRUE(first.allowTools);
        EXPECT_TRUE(first.systemPrompt.startsWith("This is a tool compatibility check."));
        EXPECT_EQ(first.messages, Json::parse(R"([{"role":"user",
            "content":"Please run the compatibility check."}])"));
        EXPECT_EQ(first.tools, Json::parse(R"([{"name":"agent_probe",
            "description":"Harmless compatibility check. Call with value ok.",
            "parameters":{"type":"object","properties":{"value":{"type":"string","enum":["ok"]}},
            "required":["value"],"additionalProperties":false}}])"));

        const ScriptedTurnClient::Request& second = script->requests[1];
        // The second turn forbids tools, so the model is left to answer in words.
        EXPECT_FALSE(second.allowTools);
        EXPECT_EQ(second.systemPrompt, first.systemPrompt);
        EXPECT_EQ(second.outputLimit, 512);
        // The three messages are the user's request, the assistant's call and the tool's result.
        ASSERT_EQ(second.messages.size(), 3U);
        EXPECT_EQ(second.messages[1].value("role", ""), "assistant");
        // Anthropic carries a tool result as a block inside a user message, the OpenAI form as a
        // message with its own role. Both must name the call id c1 from the first answer, and both
        // carry the result as JSON text in a string, hence the escaped quotes.
        const Json expected = protocol == ApiProtocol::anthropic
                                  ? Json::parse(R"({"role":"user","content":[{"type":"tool_result",
                    "tool_use_id":"c1","content":"{\"value\":\"ok\"}"}]})")
                                  : Json::parse(R"({"role":"tool","tool_call_id":"c1",
                    "content":"{\"value\":\"ok\"}"})");
        EXPECT_EQ(second.messages[2], expected);
    }
}

TEST_F(AgentCapabilityCheckTest, PassesOnTheServiceFailureAndCancelsTheClient) {
    script->addFailure(std::make_exception_ptr(
        ApiException(QStringLiteral("Invalid key"), ApiErrorKind::other, 401)));
    AgentCapabilityCheck check = make();
    // Caught by hand rather than with EXPECT_THROW, because the message and status must arrive
    // unchanged.
    try {
        await(check.run());
        FAIL() << "the check passed";
    } catch (const ApiException& error) {
        EXPECT_EQ(error.message(), "Invalid key");
        EXPECT_EQ(error.httpStatus(), 401);
    }
    EXPECT_EQ(script->cancels, 1);
}

TEST_F(AgentCapabilityCheckTest, AHangingModelFailsAsANetworkErrorAtTheLimitOfBothTurns) {
    // One hold for each turn, so that both stay open until the test releases them or the limit
    // ends them.
    script->addHold();
    script->addHold();
    AgentCapabilityCheck check = make();
    // Started without awaiting: the check runs up to the first held turn and hands control back,
    // which lets the test move the clock in between.
    QCoro::Task<AgentCapabilityResult> running = check.run();
    ASSERT_TRUE(script->holding());
    clock.advance(20'000); // the first turn's time counts against the same limit
    script->release({ScriptedTurnClient::turn({}, {capabilityProbe()}), nullptr});
    ASSERT_EQ(script->requests.size(), 2U);
    // Adds up to one millisecond short of the limit: 20,000 plus limitMs - 20,001 is limitMs - 1.
    // A limit that restarted with the second turn would still be 20,000 away at this point.
    clock.advance(AgentCapabilityCheck::limitMs - 20'000 - 1);
    EXPECT_TRUE(script->holding());
    EXPECT_EQ(script->cancels, 0);
    clock.advance(1);
    EXPECT_FALSE(script->holding());
    try {
        // The check has already ended by now; its error is kept in the task and thrown when the
        // task is awaited.
        await(std::move(running));
        FAIL() << "the check ended without the limit";
    } catch (const ApiException& error) {
        EXPECT_EQ(error.kind(), ApiErrorKind::network);
        EXPECT_EQ(error.message(), "i18n.agent_network_error");
    }
    EXPECT_GE(script->cancels, 1);
}

TEST_F(AgentCapabilityCheckTest, CancelEndsARunningCheckWithTheStopError) {
    script->addHold();
    AgentCapabilityCheck check = make();
    QCoro::Task<AgentCapabilityResult> running = check.run();
    // Cancelled while the first turn is held, so the task must end by itself although no answer is
    // ever released.
    check.cancel();
    EXPECT_THROW(await(std::move(running)), ApiException);
    EXPECT_EQ(clock.pendingTimers(), 0U);
}

} // namespace
