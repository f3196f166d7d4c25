// The chat controller over a real store file, the loopback server as every model service, the
// manual clock for every timer, and recording stand-ins for the window.
//
//   class MyTest : public ChatHomeFixture {};
//   TEST_F(MyTest, X) {
//       const qint64 id = addService(ApiProtocol::openAi);
//       loadFirst();
//       server.enqueue(replyOf(ApiProtocol::openAi, {"Hel", "lo"}));
//       type("hi"); await(state->send());
//   }
#pragma once

#include "agent/AgentRunner.h"
#include "api/ModelApiClient.h"
#include "chat/ChatHome.h"
#include "chat/ChatHomeState.h"
#include "chat/ChatLifecycle.h"
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "core/StorefrontPolicy.h"
#include "support/Async.h"
#include "support/AttachmentFiles.h"
#include "support/EnglishTexts.h"
#include "support/FakeAppLifecycle.h"
#include "support/FakeChatHost.h"
#include "support/FakeMessenger.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/HeldAnswers.h"
#include "support/LoopbackServer.h"
#include "support/ManualClock.h"
#include "support/RecordingChatViewPorts.h"
#include "support/RecordingChatVoice.h"
#include "support/ScriptedTurnClient.h"
#include "support/SequenceUuids.h"
#include "support/TempChatStore.h"

#include <QByteArrayList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Public: case tables take the fixture as an argument.
class ChatHomeFixture : public ::testing::Test {
public:
    ChatHomeFixture();
    ~ChatHomeFixture() override;

    ChatStore& store() { return *temp.store; }
    const ChatHomeFields& fields() const { return state->fields(); }

    // A stored model service at the loopback server with that key (none: no key stored).
    qint64 addService(ApiProtocol protocol = ApiProtocol::openAi,
                      std::optional<QString> key = QStringLiteral("sk-chat"),
                      const QString& model = QStringLiteral("m1"));
    // A streamed answer of the protocol: one event per chunk, the usage in the last event,
    // then the end marker.
    static testsupport::Reply replyOf(ApiProtocol protocol, const QStringList& chunks,
                                      int inputTokens = 11, int outputTokens = 7);
    // The events of such an answer, for replies assembled by a test.
    static QByteArrayList eventsOf(ApiProtocol protocol, const QStringList& chunks, int inputTokens,
                                   int outputTokens);
    static QByteArray endOf(ApiProtocol protocol);

    // What a controller of this fixture is built from, and its life cycle.
    ChatHomeDeps deps();
    ChatLifecycleDeps lifecycleDeps() { return {appLifecycle, messenger, storefront, voice}; }
    // The same around the screen's own voice pieces, for a ChatHome.
    ChatHome::LifecycleParts lifecycleParts() {
        return [this](ChatVoice& pieces) {
            return ChatLifecycleDeps{appLifecycle, messenger, storefront, pieces};
        };
    }
    // What the controller's agent runners are made from: this fixture's store, preferences,
    // regional rule and clock, with turns answered from agentTurns.
    AgentRunnerServices agentServices();
    // A new controller; loadFirst also awaits its first load.
    void makeState();
    void loadFirst();
    // The user typed the text into the composer.
    void type(const QString& text) { state->composerEdited(text); }
    void setSetting(const QString& key, const QString& value);
    // Shows the stored chat (as a switch would) and reloads.
    void show(qint64 topicId);
    std::vector<ChatMessage> storedMessages(qint64 topicId);
    std::optional<QString> storedSetting(const QString& key);
    // The request bodies the server received on the chat paths.
    std::vector<Json> chatBodies() const;

    EnglishTexts texts;
    AttachmentFiles files;
    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    ManualClock clock;
    SequenceUuids uuids;
    FakeChatHost host;
    RecordingScroll scroll;
    RecordingReadAloud readAloud;
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    FakeAppLifecycle appLifecycle;
    FakeMessenger storefrontChannel;
    StorefrontPolicy storefront{storefrontChannel, clock, appearance};
    RecordingChatVoice voice;
    // What the controller records, plays and speaks with; empty: neither.
    ChatVoiceParts voiceParts;
    // The turn's automatic read-aloud goes to readAloud; off: to the screen's own.
    bool standInReadAloud = true;
    std::unique_ptr<AppPreferences> preferences;
    testsupport::LoopbackServer server;
    // Body silence a reply may wait through; short, so that a stalled answer ends soon.
    int idleTimeoutMs = 1500;
    std::vector<std::shared_ptr<ModelApiClient>> clients; // every client made, in order
    // The agent's turns, shared by every runner the controller makes (in agentRunnersMade).
    std::shared_ptr<ScriptedTurnClient::Script> agentTurns =
        std::make_shared<ScriptedTurnClient::Script>();
    // Set: the runners' turns go to the service through its own client instead.
    bool agentTurnsFromService = false;
    FakeMessenger agentLease;
    AgentToolClients agentTools;
    std::vector<std::shared_ptr<AgentRunner>> agentRunnersMade;
    std::optional<bool> watchAnswer;
    // When set, every load's watch probe waits on it: a test acts while the load reads.
    HeldAnswers<std::optional<bool>>* heldWatchProbe = nullptr;
    int readyCount = 0;
    std::shared_ptr<ChatHomeState> state;
    // Every controller made: work still running holds it, and it uses this fixture's parts.
    std::vector<std::weak_ptr<ChatHomeState>> made;
};
