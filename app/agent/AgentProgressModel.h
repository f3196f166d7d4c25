// What the progress view of an agent task shows: the step lines, the line of what the task is
// doing now and the toggle between the recent steps and all of them. Worked out from the task
// alone, so the view only draws it; the texts are resolved when it is built.
#pragma once

#include "agent/AgentTask.h"

#include <QString>

#include <optional>
#include <vector>

// The icon of a line, by its step's status.
enum class AgentStepIcon { completed, failed, interrupted, skipped, waiting };

struct AgentProgressLine {
    bool running = false; // a spinner in place of the icon
    bool failed = false;
    AgentStepIcon icon = AgentStepIcon::waiting;
    QString title;
    std::optional<QString> detail;

    friend bool operator==(const AgentProgressLine&, const AgentProgressLine&) = default;
};

struct AgentProgressModel {
    std::vector<AgentProgressLine> steps;
    std::optional<AgentProgressLine> activity;
    // The toggle's label; none when there is no toggle.
    std::optional<QString> toggle;
};

// live: a run of the task is in progress here; expanded: every step instead of the recent ones.
AgentProgressModel agentProgressModel(const AgentTask& task, bool live, bool expanded);
