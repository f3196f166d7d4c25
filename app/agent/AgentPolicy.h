// The fixed rules of the agent's loop: output limits from the context window, the detection of
// a tool loop that makes no progress, and the words that ask to continue a paused task.
#pragma once

#include "core/Json.h"

#include <QString>

namespace AgentPolicy {

// The output token limit a run starts with: a quarter of the window, kept in [4,096, 16,384].
qint64 initialOutput(qint64 window);
// The highest limit an output-limit failure may raise it to: half the window, kept in
// [4,096, 65,536].
qint64 maximumOutput(qint64 window);

// Whether the last three of the steps added during the current run all failed, or all made the
// same call (the same name and the same arguments, whatever the order of their keys).
bool repeating(const Json& steps);

// True when the text, trimmed, lower-cased and without a trailing run of 。 . ! ！, is one of
// the words that ask to continue the chat's paused task.
bool isContinue(const QString& text);

} // namespace AgentPolicy
