// The agent's store over the application's ChatStore: its task rows in the settings table.
#pragma once

#include "agent/AgentTask.h"

#include <QCoroTask>

#include <map>

class ChatStore;

class AgentStore {
public:
    // Over ChatStore::instance().
    AgentStore();
    explicit AgentStore(ChatStore& store);

    // The stored tasks of the chat that have a user message id, by that id; of several tasks
    // for one user message the newest (latest creation, then latest row) is kept. Rows that are
    // not readable task records are skipped.
    QCoro::Task<std::map<qint64, AgentTask>> forTopic(qint64 topicId);

private:
    ChatStore* store_;
};
