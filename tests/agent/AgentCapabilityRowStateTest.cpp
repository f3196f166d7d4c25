/*
 * Tests the state behind the tool-check row: which service and model it targets, what it shows
 * after a check, and when a check may start. The row reads the stored services and chat choice
 * while it loads, so a test arranges the store first, then calls open(), then runTest(). Model
 * answers come from the rig's scripted turns, which also count the clients made and cancelled.
 * Tests with a table of cases replace both rig and row for each case.
 */
#include "agent/AgentCapabilityRowState.h"

#include "api/ApiException.h"
#include "core/ChatSelection.h"
#include "support/AgentRunnerRig.h"
#include "support/PausingAgentRunner.h"
#include "support/SpinUntil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The helpers are public because the case lambdas reach them through a reference to this class. A
// test body is a member of a derived class, and C++ gives it no protected access through a base
// reference.
class AgentCapabilityRowStateTest : public ::testing::Test {
public:
    AgentCapabilityRowState& open() {
        row = std::make_unique<AgentCapabilityRowState>(AgentCapabilityParts{
            rig->store(), rig->storefront.policy, rig->services().turnClients, rig->clock});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile
        // in a function that returns a reference.
        EXPECT_TRUE(spinUntil([&] { return !row->loading(); }));
        return *row;
    }
    // A key of nullopt stores a service without a key, while an empty string stores a blank one;
    // the outcome table covers both.
    qint64 addService(const QString& name, const QString& model, std::optional<QString> key,
                      const QString& baseUrl = QStringLiteral("https://other.example/v1")) {
        // The id of 0 is a placeholder; the id to select by is the one saveProvider() returns.
        ProviderConfig service{0, name, baseUrl, model, ApiProtocol::openAi, std::nullopt};
        return await(rig->store().saveProvider(service, std::move(key)));
    }
    void select(qint64 serviceId, const QString& model) {
        await(rig->store().saveLastChatSelection(ChatSelection{serviceId, model}));
    }
    void runTest() {
        row->test();
        ASSERT_TRUE(spinUntil([&] { return !row->testing(); }));
    }
    // Queues both turns of a passing exchange, the exact probe call and then text.
    void scriptPass() {
        rig->turns->addCalls({ScriptedTurnClient::call("c1", "agent_probe", R"({"value":"ok"})")});
        rig->turns->addText("OK");
    }

    // Declared before the row and so destroyed after it, because the row is built on the rig's
    // store, policy and clock.
    std::unique_ptr<AgentRunnerRig> rig = std::make_unique<AgentRunnerRig>();
    std::unique_ptr<AgentCapabilityRowState> row;
};

TEST_F(AgentCapabilityRowStateTest, TheTargetIsTheChatsChoiceElseTheNewestService) {
    struct Case {
        const char* name;
        std::function<void(AgentCapabilityRowStateTest&)> arrange;
        QString service;
        QString model;
    };
    const Case cases[] = {
        {"the chat's choice",
         [](AgentCapabilityRowStateTest& t) {
             // A newer service with a default model of its own, so neither being newest nor a
             // default can explain the expected result.
             t.addService("Newer", "newer-default", "sk-2");
             t.select(t.rig->provider.id, "chosen-model");
         },
         "Service", "chosen-model"},
        {"a deleted service chosen",
         [](AgentCapabilityRowStateTest& t) {
             const qint64 gone = t.addService("Gone", "gone-model", "sk-3");
             t.select(gone, "gone-choice");
             // The stored choice now points at a service that is gone. The row must pass over it,
             // model name included, and take the newest service with its default model.
             await(t.rig->store().deleteProvider(gone));
             t.addService("Newest", "newest-default", "sk-4");
         },
         "Newest", "newest-default"},
        {"no choice", [](AgentCapabilityRowStateTest& t) { t.addService("Newer", "nd", "sk-2"); },
         "Newer", "nd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old row goes first, since the next line destroys the rig it was built on.
        row.reset();
        rig = std::make_unique<AgentRunnerRig>();
        c.arrange(*this);
        open();
        ASSERT_TRUE(row->target());
        EXPECT_EQ(row->target()->service.name, c.service);
        EXPECT_EQ(row->target()->model, c.model);
        EXPECT_FALSE(row->result());

        // The check probes the same pair.
        scriptPass();
        runTest();
        // Two requests show that the whole exchange ran, and the one entry in madeFor that both
        // turns shared a client.
        ASSERT_EQ(rig->turns->requests.size(), 2U);
        EXPECT_EQ(rig->turns->requests[0].model, c.model);
        ASSERT_EQ(rig->madeFor.size(), 1U);
        EXPECT_EQ(rig->madeFor[0].service.name, c.service);
    }
}

TEST_F(AgentCapabilityRowStateTest, ShowsTheOutcomeOfEachCheck) {
    struct Case {
        const char* name;
        std::function<void(AgentCapabilityRowStateTest&)> arrange;
        // A key stands for a text the app looks up, plain for words shown as they came. Messages
        // from an ApiException are expected as plain, even the one that reads like a text key.
        HostText result;
    };
    const Case cases[] = {
        {"passed", [](AgentCapabilityRowStateTest& t) { t.scriptPass(); },
         HostText::key("i18n.agent_probe_passed")},
        {"plain text", [](AgentCapabilityRowStateTest& t) { t.rig->turns->addText("OK"); },
         HostText::key("i18n.agent_probe_inconclusive")},
        {"the service's refusal",
         [](AgentCapabilityRowStateTest& t) {
             t.rig->turns->addFailure(std::make_exception_ptr(
                 ApiException("Incorrect API key provided", ApiErrorKind::other, 401)));
         },
         HostText::plain("Incorrect API key provided")},
        {"tools refused",
         [](AgentCapabilityRowStateTest& t) {
             t.rig->turns->addFailure(std::make_exception_ptr(
                 ApiException("i18n.agent_tools_not_supported", ApiErrorKind::other, 400)));
         },
         HostText::plain("i18n.agent_tools_not_supported")},
        {"no key",
         [](AgentCapabilityRowStateTest& t) {
             t.select(t.addService("Keyless", "k-model", std::nullopt), "k-model");
         },
         HostText::key("i18n.this_service_has_no_api")},
        {"an empty key",
         [](AgentCapabilityRowStateTest& t) {
             t.select(t.addService("Blank", "b-model", ""), "b-model");
         },
         HostText::key("i18n.this_service_has_no_api")},
        {"no service",
         [](AgentCapabilityRowStateTest& t) {
             // Leaves the store without a service, so the row has no target and answers with the
             // same text as for a service without a key.
             await(t.rig->store().deleteProvider(t.rig->provider.id));
         },
         HostText::key("i18n.this_service_has_no_api")},
        {"the regional block",
         [](AgentCapabilityRowStateTest& t) {
             t.select(t.addService("Vendor", "gpt-4o", "sk-5", "https://api.openai.com/v1"),
                      "gpt-4o");
             // Switched on after the service is saved and before the row opens. The row shows the
             // general failure text, although service, model and key are all present.
             t.rig->storefront.restrictVendor();
         },
         HostText::key("i18n.agent_probe_failed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        row.reset();
        rig = std::make_unique<AgentRunnerRig>();
        c.arrange(*this);
        open();
        runTest();
        EXPECT_EQ(row->result(), c.result);
        // Each client made must have been cancelled by the end. In the cases that make no client
        // this compares zero with zero.
        EXPECT_GE(rig->turns->cancels, rig->turns->clients);
    }
}

TEST_F(AgentCapabilityRowStateTest, NoServiceLeavesTheRowWithoutTarget) {
    await(rig->store().deleteProvider(rig->provider.id));
    open();
    EXPECT_FALSE(row->target());
    EXPECT_FALSE(row->result());
}

TEST_F(AgentCapabilityRowStateTest, OneCheckAtATimeAndNoneDuringAnAgentRun) {
    open();
    {
        // The runner lives only inside this block. The next check can start only if the runner no
        // longer counts as active once the block ends.
        PausingAgentRunner running(rig->agents);
        AgentRunner::setActive(&running);
        row->test();
        EXPECT_FALSE(row->testing());
    }
    // A refused test() must not even make a client, which goes further than not reporting itself
    // as testing.
    EXPECT_EQ(rig->turns->clients, 0);

    rig->turns->addHold();
    row->test();
    ASSERT_TRUE(spinUntil([&] { return rig->turns->holding(); }));
    EXPECT_TRUE(row->testing());
    // A second press while the first check is held must be ignored; a client count of 2 would mean
    // that two checks were running.
    row->test();
    EXPECT_EQ(rig->turns->clients, 1);
    rig->turns->release({ScriptedTurnClient::turn("plain", {}), nullptr});
    ASSERT_TRUE(spinUntil([&] { return !row->testing(); }));
    EXPECT_EQ(row->result(), HostText::key("i18n.agent_probe_inconclusive"));

    // A new check clears the last outcome when it starts.
    rig->turns->addHold();
    row->test();
    // Read before the event loop turns, so the old outcome has to be cleared within test() itself.
    EXPECT_FALSE(row->result());
    ASSERT_TRUE(spinUntil([&] { return rig->turns->holding(); }));
    rig->turns->release({ScriptedTurnClient::turn("plain", {}), nullptr});
    ASSERT_TRUE(spinUntil([&] { return !row->testing(); }));
}

TEST_F(AgentCapabilityRowStateTest, LeavingThePageCancelsTheCheck) {
    open();
    rig->turns->addHold();
    row->test();
    ASSERT_TRUE(spinUntil([&] { return rig->turns->holding(); }));
    row.reset();
    // Checked without turning the event loop: the held turn must be over by the time the
    // destructor returns.
    EXPECT_FALSE(rig->turns->holding());
    EXPECT_GE(rig->turns->cancels, 1);
    // Lets queued events run while the test is still alive, so a late callback into the destroyed
    // row would show up here.
    QCoreApplication::processEvents();
}

} // namespace
