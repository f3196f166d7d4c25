// The tools the agent offers the model: their names, descriptions, parameter schemas, labels and
// when each is offered. The registry is fixed; its order is the order tools are offered in.
#pragma once

#include "core/Json.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <utility>
#include <vector>

class AgentTask;
class AgentToolExecutor;

struct AgentToolDefinition {
    // The executor's member that runs the tool with the task, the call's arguments and the index
    // of the call's step; it yields the result map.
    using Handler = QCoro::Task<Json> (AgentToolExecutor::*)(std::shared_ptr<AgentTask> task,
                                                             Json arguments, qint64 step);

    QString description; // sent to the model as it stands
    QString labelKey;
    Json properties = Json::object(); // the JSON-schema properties, keys in order
    QStringList required;
    bool projectOnly = false; // offered only for a task with a project
    bool needsSearch = false; // offered only when web search is switched on and configured
    Handler handler = nullptr;

    // {"name", "description", "parameters": {"type": "object", "properties", "required",
    // "additionalProperties": false}}, the neutral form the model client wraps for its protocol.
    Json schema(const QString& name) const;
};

// Name and definition of every tool, in the order they are offered.
using AgentToolRegistry = std::vector<std::pair<QString, AgentToolDefinition>>;

// Built on first use, never changed.
const AgentToolRegistry& agentToolRegistry();
// The definition of the tool called `name`, or null.
const AgentToolDefinition* agentTool(const QString& name);

// The JSON array of the schemas offered to a task: every tool in registry order, the project's
// tools only when it has a project and web search only when search is ready.
Json agentTools(bool hasProject, bool searchReady);

// The tool's label for the progress views; a name outside the registry gets the unknown label.
QString agentToolLabel(const QString& name);
