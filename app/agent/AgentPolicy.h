// Pure rules of the agent that the chat applies to the user's words.
#pragma once

#include <QString>

namespace AgentPolicy {

// True when the text, trimmed, lower-cased and without a trailing run of 。 . ! ！, is one of
// the words that ask to continue the chat's paused task.
bool isContinue(const QString& text);

} // namespace AgentPolicy
