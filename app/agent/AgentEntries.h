// The entries of an agent task's lists, built in one place so that their keys and key order
// (part of the stored form, which is compared by its text) never differ between writers.
#pragma once

#include "core/Json.h"

#include <QString>

struct ModelToolCall;

namespace agentEntries {

// A text field of the record or of an entry: a lone surrogate becomes U+FFFD, not "?".
Json jsonText(const QString& value);

// {"round", "output_limit", "tools_enabled", "status": "running"}; the loop adds the token
// counts and the failure's code, finish reason or HTTP status after them, in that order.
Json request(qint64 round, qint64 outputLimit, bool toolsEnabled);
// {"name", "arguments", "status": "pending"}; "result" follows once decided.
Json step(const ModelToolCall& call);
// The call as the model sent it, then "step", the index of its entry in the steps.
Json pending(const ModelToolCall& call, qint64 step);
// {"name", "file", "source"}: the display name, the stored file and the text it was made from.
Json artifact(const QString& name, const QString& file, const QString& source);
// {"role": "user", "content": goal}, the first message of every task's conversation.
Json goalMessage(const QString& goal);
// {"role": "user", "content": text}, a refine instruction in the conversation.
Json userMessage(const QString& text);

} // namespace agentEntries
