// The words every agent view uses for a task and its steps: the task's status, a step's status
// and one-line detail, what a running task is doing now, and the opener of an artifact file.
// The texts are resolved when called, so views call these while they render.
#pragma once

#include "agent/AgentResultFlows.h"
#include "agent/AgentTask.h"
#include "core/Json.h"

#include <QRect>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

// The task's status; a stored "running" task reads as running only while the run in progress
// (whose task id is activeTaskId) is its own.
QString agentStatus(const AgentTask& task, const std::optional<QString>& activeTaskId);
// The same against the run in progress in this process (AgentRunner::active()).
QString agentStatus(const AgentTask& task);

// A step's status; live says whether a run of its task is in progress here.
QString agentStepStatus(const Json& step, bool live);

// What a running task is doing now.
QString agentActivity(const AgentTask& task);

// The step's subject (its query, page host or file name) and, once completed, what it found;
// none when there is neither.
std::optional<QString> agentStepDetail(const Json& step);

// Shows or shares (share true) the artifact's file under its name, or opens the preview page
// of its text source and waits until it closes. Stops quietly once the view is gone; every
// other failure reaches the caller.
QCoro::Task<> openAgentArtifact(AgentResultContext context, std::shared_ptr<const AgentTask> task,
                                Json artifact, bool share, std::optional<QRect> anchor);
