// How a stopped agent run is recorded in its task: whether the model's context blocked it, the
// status a later run resumes from, and the code and text of the reason. The rows are tried in a
// fixed order, so a pause wins over the failure it caused (a cancelled request, a tool cut
// short) and only a stop of the run's own making is shown as an error.
#pragma once

#include <QString>

#include <exception>
#include <optional>

class AgentTask;

struct AgentRunStop {
    QString status;
    std::optional<QString> errorCode;
    std::optional<QString> error; // already in the user's language
    bool contextBlocked = false;
    // The estimate of the smallest request, when the context check refused the request.
    std::optional<qint64> contextTokens;

    // The row for the failure that ended the run, given the runner's flags at that moment.
    static AgentRunStop of(std::exception_ptr failure, bool paused, bool timedOut);

    // Writes the row into the task; window is the context window in force now.
    void applyTo(AgentTask& task, qint64 window) const;
};
