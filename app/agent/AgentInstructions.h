// The fixed texts an agent run sends with every request: the rules the model works under, the
// run's system prompt built around them, and the paragraph of a final request without tools.
#pragma once

#include <QDateTime>
#include <QString>

namespace AgentInstructions {

// The rules, one per line, placed after the task's own system prompt.
const QString& text();

// The task's prompt, a blank line, the rules, and the local time the run started at (with
// milliseconds and no zone), which the model is told to anchor dated research to.
QString systemPrompt(const QString& taskPrompt, const QDateTime& runStart);

// Appended to the prompt of a request with tools off; it says why the run stopped calling
// tools: repetition without progress, or the step limit.
QString finalRequest(bool repeating);

} // namespace AgentInstructions
