// An agent runner that only counts the pauses asked of it; it can stand as the run in progress
// in the process while it lives.
#pragma once

#include "agent/AgentRunner.h"
#include "agent/AgentStore.h"
#include "core/AppPreferences.h"
#include "core/StorefrontPolicy.h"
#include "platform/SystemAppearance.h"
#include "support/FakeMessenger.h"
#include "support/ManualClock.h"

// A light platform that, unlike the fake a test installs, leaves the process-wide one alone.
class PausingRunnerAppearance final : public SystemAppearance {
public:
    bool isDark() const override { return false; }
    QStringList preferredLocales() const override { return {}; }
    QString primaryLanguage() const override { return {}; }
    bool highContrast() const override { return false; }
};

// What a runner that never runs is made from; a base of its own, so it is built first.
struct PausingAgentRunnerParts {
    explicit PausingAgentRunnerParts(ChatStore& chats)
        : store(chats) {}

    AgentRunnerServices services() {
        return {store, preferences, storefront, {}, {}, clock, clock, messenger};
    }

    ChatStore& store;
    ManualClock clock;
    PausingRunnerAppearance appearance;
    FakeMessenger messenger;
    AppPreferences preferences{store, appearance, messenger};
    StorefrontPolicy storefront{messenger, clock, appearance};
};

class PausingAgentRunner final : private PausingAgentRunnerParts, public AgentRunner {
public:
    explicit PausingAgentRunner(AgentStore& store)
        : PausingAgentRunnerParts(store.chatStore())
        , AgentRunner(services()) {}
    ~PausingAgentRunner() override {
        if (active() == this) {
            setActive(nullptr);
        }
    }
    void pause() override { ++pauses; }

    int pauses = 0;
};
