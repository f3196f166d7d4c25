#include "agent/AgentRunner.h"

namespace {

AgentRunner* activeRunner = nullptr;

} // namespace

AgentRunner::AgentRunner(AgentStore& store)
    : store_(&store) {}

AgentRunner::~AgentRunner() {
    // A destroyed runner can never stay the process's active one.
    if (activeRunner == this) {
        activeRunner = nullptr;
    }
}

AgentRunner* AgentRunner::active() {
    return activeRunner;
}

void AgentRunner::setActive(AgentRunner* runner) {
    activeRunner = runner;
}
