// The tool-calling check through the service's own client against the HTTPS loopback server:
// the two turns as each protocol carries them, the service's refusals, a page left during a
// turn, and a key from the real Secret Service that goes only to the service.
#include "agent/AgentCapabilityRowState.h"

#include "i18n/I18n.h"
#include "platform/KeychainSecretStore.h"
#include "support/AgentRunnerRig.h"
#include "support/ApiFixtures.h"
#include "support/EnglishTexts.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/SecretService.h"
#include "support/SpinUntil.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::LoopbackServer;
using testsupport::parsed;
using testsupport::Reply;

// The first-turn reply, a call of the probe tool with the arguments the check expects. Anthropic
// sends the arguments as an object, the OpenAI form as JSON text inside a string, so the client
// has to bring two shapes to the same call.
QByteArray capabilityCallAnswer(ApiProtocol protocol) {
    if (protocol == ApiProtocol::anthropic) {
        return R"({"stop_reason":"tool_use","content":[{"type":"tool_use","id":"t1","name":"agent_probe","input":{"value":"ok"}}],"usage":{"input_tokens":7,"output_tokens":4}})";
    }
    return R"({"choices":[{"finish_reason":"tool_calls","message":{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"agent_probe","arguments":"{\"value\":\"ok\"}"}}]}}],"usage":{"prompt_tokens":7,"completion_tokens":4}})";
}

// The second-turn reply, plain text with the protocol's ordinary end reason, which completes a
// passing exchange.
QByteArray capabilityTextAnswer(ApiProtocol protocol) {
    if (protocol == ApiProtocol::anthropic) {
        return R"({"stop_reason":"end_turn","content":[{"type":"text","text":"OK"}],"usage":{"input_tokens":9,"output_tokens":1}})";
    }
    return R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"OK"}}],"usage":{"prompt_tokens":9,"completion_tokens":1}})";
}

// One HTTPS server lives as long as the test, while a test with several cases opens a new rig and
// row for each. The server's list of requests therefore grows across the cases of a test.
class AgentCapabilityLoopbackTest : public ::testing::Test {
protected:
    // A row over the rig whose service is the loopback server, its key given.
    void open(AgentRunnerRig& rig, ApiProtocol protocol, const QString& key) {
        const qint64 service =
            rig.addLoopbackService(QString::fromUtf8(server.url("/v1")), protocol, key);
        // The row takes its target from the last chat selection, so the choice is stored before
        // the row is built.
        await(rig.store().saveLastChatSelection(ChatSelection{service, QStringLiteral("m1")}));
        http::HttpClientOptions options;
        // The server's certificate comes from a test authority that the system does not know.
        // Without this certificate the TLS handshake would fail and each check would end as a
        // network error.
        options.caCertificatesPem = LoopbackServer::caCertificatePem();
        row = std::make_unique<AgentCapabilityRowState>(
            AgentCapabilityParts{rig.store(), rig.storefront.policy,
                                 rig.serviceServices(options).turnClients, rig.clock});
        // The row loads its target asynchronously, and a check needs that target, so the helper
        // returns after loading has ended.
        ASSERT_TRUE(spinUntil([&] { return !row->loading(); }));
    }
    void runCheck() {
        row->test();
        // test() only starts the check. The event loop has to turn here for client and server to
        // exchange their messages.
        ASSERT_TRUE(spinUntil([&] { return !row->testing(); }));
    }

    EnglishTexts texts;
    LoopbackServer server{LoopbackServer::Https};
    std::unique_ptr<AgentCapabilityRowState> row;
};

TEST_F(AgentCapabilityLoopbackTest, BothTurnsInEachProtocolsForm) {
    for (const ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
        SCOPED_TRACE(apiProtocol::wireId(protocol).toStdString());
        AgentRunnerRig rig;
        open(rig, protocol, QStringLiteral("sk-loop"));
        // Taken after open() and before the check, because the server still holds the requests of
        // the round before. In the second round this is 2, so its two turns are found at indexes 2
        // and 3.
        const int before = int(server.requests().size());
        // Replies are handed out in the order they are queued, so the tool call must come before
        // the text.
        server.enqueue(Reply::json(200, capabilityCallAnswer(protocol)));
        server.enqueue(Reply::json(200, capabilityTextAnswer(protocol)));
        runCheck();
        EXPECT_EQ(row->result(), HostText::key("i18n.agent_probe_passed"));

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2);
        const Json first = parsed(requests[before].body);
        const Json second = parsed(requests[before + 1].body);
        EXPECT_EQ(first.at("model"), "m1");
        EXPECT_EQ(first.at("tools").size(), 1U);
        // Searched in the dumped text because the protocols nest the tool's name at different
        // depths; the same goes for the place of the system prompt below.
        EXPECT_NE(first.at("tools").dump().find("agent_probe"), std::string::npos);
        EXPECT_NE(first.dump().find("Please run the compatibility check."), std::string::npos);
        EXPECT_NE(first.dump().find("This is a tool compatibility check."), std::string::npos);
        const std::string result = second.at("messages").dump();
        // The closing quote matters: "tool" with both quotes does not match the longer words tools
        // or tool_calls.
        EXPECT_NE(result.find(protocol == ApiProtocol::anthropic ? "tool_result" : "\"tool\""),
                  std::string::npos);
        // The result travels as JSON text inside a string, so dumping the messages escapes its
        // quotes. The raw literal keeps those backslashes.
        EXPECT_NE(result.find(R"({\"value\":\"ok\"})"), std::string::npos);
        EXPECT_NE(first.dump(), second.dump());
    }
}

TEST_F(AgentCapabilityLoopbackTest, TheServicesRefusalsShowTheirMessages) {
    struct Case {
        const char* name;
        Reply reply;
        QString shown;
    };
    // Three ways a failure becomes text: a 401 is wrapped with its status and the service's
    // message, a 400 that refuses tools gets a text of its own, and a dropped connection shows the
    // general network text.
    const Case cases[] = {
        {"unauthorised", Reply::json(401, R"({"error":{"message":"Incorrect API key"}})"),
         F(QStringLiteral("i18n.request_failed"),
           {QStringLiteral("401"), QStringLiteral("Incorrect API key")})},
        {"tools refused",
         Reply::json(400, R"({"error":{"message":"Tools are not supported by this model"}})"),
         T(QStringLiteral("i18n.agent_tools_not_supported"))},
        {"connection reset", Reply().reset(), T(QStringLiteral("i18n.agent_network_error"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentRunnerRig rig;
        open(rig, ApiProtocol::openAi, QStringLiteral("sk-loop"));
        // One reply is enough, because the check ends with the first turn's failure and sends no
        // second request.
        server.enqueue(c.reply);
        runCheck();
        ASSERT_TRUE(row->result());
        EXPECT_EQ(row->result()->text, c.shown);
    }
}

TEST_F(AgentCapabilityLoopbackTest, ASecondTurnOfWhiteSpaceIsInconclusive) {
    AgentRunnerRig rig;
    open(rig, ApiProtocol::openAi, QStringLiteral("sk-loop"));
    server.enqueue(Reply::json(200, capabilityCallAnswer(ApiProtocol::openAi)));
    // The raw literal leaves \n for the JSON parser, so the content arrives as space, newline,
    // space: a valid 200 reply with text that says nothing.
    server.enqueue(Reply::json(
        200,
        R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":" \n "}}]})"));
    runCheck();
    EXPECT_EQ(row->result(), HostText::key("i18n.agent_probe_inconclusive"));
}

TEST_F(AgentCapabilityLoopbackTest, LeavingDuringATurnClosesTheConnection) {
    AgentRunnerRig rig;
    open(rig, ApiProtocol::openAi, QStringLiteral("sk-loop"));
    server.enqueue(Reply::json(200, capabilityCallAnswer(ApiProtocol::openAi)).stall());
    row->test();
    // Waits until the server is in the middle of its reply. Destroying the row earlier could end
    // the check before a connection exists, and there would be nothing to close.
    ASSERT_TRUE(spinUntil([&] { return server.stallsBegun() == 1; }));
    // Destroying the row is what leaving the page amounts to. No cancel is called here, so the
    // row's destructor has to end the turn.
    row.reset();
    EXPECT_TRUE(spinUntil([&] { return server.peersLeftDuringStall() == 1; }));
}

TEST_F(AgentCapabilityLoopbackTest, AKeyFromTheSecretServiceGoesOnlyToTheService) {
    if (!testsupport::haveSecretService()) {
        GTEST_SKIP() << testsupport::noSecretService;
    }
    // A new random key for each run, so that finding it in a text or the log can only come from
    // this run.
    const QString key = QStringLiteral("sk-check-") + QUuid::createUuid().toString(QUuid::Id128);
    // Capturing starts before the key is stored, so the log covers saving and loading it as well
    // as the request.
    testsupport::LogCapture log;
    // A service name of its own keeps this run's entry apart from others in the user's real key
    // store.
    AgentRunnerRig rig(std::make_shared<KeychainSecretStore>(testsupport::uniqueKeychainService()));
    open(rig, ApiProtocol::openAi, key);
    // A refusal rather than a pass, so that the row shows an error message in which the key could
    // turn up.
    server.enqueue(Reply::json(401, R"({"error":{"message":"Incorrect API key"}})"));
    runCheck();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    // Compared as booleans, so a failure never prints the key.
    EXPECT_TRUE(requests[0].header("authorization") == "Bearer " + key.toUtf8());
    // The lines below read through both optionals, so the test stops here if either is empty.
    ASSERT_TRUE(row->result() && row->target());
    EXPECT_FALSE(row->result()->text.contains(key));
    EXPECT_FALSE(row->target()->service.name.contains(key));
    EXPECT_FALSE(log.text().contains(key));
}

} // namespace
