// What an agent page hands back to the chat.
#pragma once

#include "agent/AgentTask.h"

struct AgentChatRequest {
    AgentTask task;
    // The user asked to switch the model of the task's chat to the task's.
    bool switchModel = false;
};
