// An agent runner that only counts the pauses asked of it; it can stand as the run in progress
// in the process while it lives.
#pragma once

#include "agent/AgentRunner.h"
#include "agent/AgentStore.h"

class PausingAgentRunner final : public AgentRunner {
public:
    explicit PausingAgentRunner(AgentStore& store)
        : AgentRunner(store) {}
    ~PausingAgentRunner() override {
        if (active() == this) {
            setActive(nullptr);
        }
    }
    void pause() override { ++pauses; }

    int pauses = 0;
};
