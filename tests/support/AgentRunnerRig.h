// What an agent runner is made from in tests: the real store of an AgentStoreFixture, the
// preferences over it, a regional rule that allows everything, the manual clock for every
// timer, a fake messenger for the background lease, and scripted tool turns. The agent switch
// is on and one model service with a key is stored.
//
//   AgentRunnerRig rig;
//   rig.turns->addText("Done");
//   auto runner = AgentRunner::create(rig.services());
//   await(runner->run(rig.newTask()));
#pragma once

#include "agent/AgentRunner.h"
#include "core/AppPreferences.h"
#include "core/SettingsKeys.h"
#include "support/AgentStoreFixture.h"
#include "support/FakeMessenger.h"
#include "support/FakeSecretStore.h"
#include "support/ScriptedTurnClient.h"
#include "support/TestStorefront.h"

#include <exception>
#include <memory>
#include <vector>

// A run started without waiting on it: the test spins until done, then reads error.
struct AgentRunOutcome {
    bool done = false;
    std::exception_ptr error;
};

inline QCoro::Task<> runToOutcome(std::shared_ptr<AgentRunner> runner,
                                  std::shared_ptr<AgentTask> task,
                                  std::shared_ptr<AgentRunOutcome> outcome) {
    try {
        auto running = runner->run(std::move(task));
        co_await std::move(running);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

struct AgentRunnerRig : AgentStoreFixture {
    // Keys go to the given store (the real Secret Service in its own tests), else to a fake.
    explicit AgentRunnerRig(std::shared_ptr<SecretStore> keys = std::make_shared<FakeSecretStore>())
        : secrets(std::move(keys)) {
        store().setSecretStore(secrets);
        turns->clock = &clock;
        await(preferences.setAgentEnabled(true));
        await(store().saveSetting(settingsKeys::agentEnabled, QStringLiteral("1")));
        provider.name = QStringLiteral("Service");
        provider.baseUrl = QStringLiteral("https://models.example/v1");
        provider.model = QStringLiteral("model-x");
        provider.id = await(store().saveProvider(provider, QStringLiteral("sk-agent")));
    }

    AgentRunnerServices services() {
        return {store(),
                preferences,
                storefront.policy,
                [this](const ProviderConfig& service, const QString& key) {
                    madeFor.push_back({service, key});
                    return std::make_unique<ScriptedTurnClient>(turns);
                },
                toolClients,
                clock,
                clock,
                lease};
    }

    // A stored model service at `baseUrl` whose turns go to the service's own client, trusting
    // the loopback server's certificate; returns its id.
    qint64 addLoopbackService(const QString& baseUrl, ApiProtocol protocol, const QString& key) {
        ProviderConfig service{
            0, QStringLiteral("Loopback"), baseUrl, QStringLiteral("m1"), protocol, std::nullopt};
        return await(store().saveProvider(service, key));
    }
    AgentRunnerServices serviceServices(http::HttpClientOptions options = {}) {
        AgentRunnerServices made = services();
        made.turnClients = [this, options](const ProviderConfig& service, const QString& key) {
            madeFor.push_back({service, key});
            return AgentTurnClient::forService(service, key, store().attachmentStore(), options);
        };
        return made;
    }

    // A task of the stored service; a chat task when topic and message are given.
    std::shared_ptr<AgentTask> runnableTask(std::optional<qint64> topicId = std::nullopt,
                                            std::optional<qint64> userMessageId = std::nullopt,
                                            std::optional<qint64> projectId = std::nullopt) {
        std::shared_ptr<AgentTask> task = newTask(topicId, userMessageId, projectId);
        task->providerId = provider.id;
        return task;
    }

    struct Made {
        ProviderConfig service;
        QString key;
    };

    std::shared_ptr<SecretStore> secrets;
    TestStorefront storefront; // allows everything until restrictVendor()
    FakeMessenger preferenceChannel;
    AppPreferences preferences{store(), storefront.system, preferenceChannel};
    FakeMessenger lease;
    AgentToolClients toolClients;
    std::shared_ptr<ScriptedTurnClient::Script> turns =
        std::make_shared<ScriptedTurnClient::Script>();
    std::vector<Made> madeFor; // every turn client the runners made, in order
};
