// Fits one model request of an agent run into the context window: tool results are shortened
// step by step, then the oldest whole turns are dropped. Pure logic; the caller's list is never
// changed.
#pragma once

#include "core/ApiProtocol.h"
#include "core/Errors.h"
#include "core/Json.h"

#include <QString>

// The request cannot fit even after every shortening; carries the estimate of the smallest
// request that could be made.
class AgentContextException final : public AppException {
public:
    explicit AgentContextException(qint64 tokens)
        : AppException(QStringLiteral("agent request does not fit the context window"))
        , tokens_(tokens) {}
    qint64 tokens() const noexcept { return tokens_; }

private:
    qint64 tokens_;
};

namespace AgentContext {

struct Prepared {
    bool compacted = false; // something was shortened or dropped
    Json messages;          // the list to send
    qint64 tokens = 0;      // the estimate of the request as it will be sent
};

// The estimate is the model client's own (modelToolBody measured by estimateToolTokens), so a
// prepared request never fails the client's check against the same window. At most droppable
// leading messages may go.
Prepared prepare(bool allowTools, const Json& messages, const QString& model, int outputLimit,
                 qint64 droppable, const QString& systemPrompt, ApiProtocol protocol,
                 const Json& tools, qint64 window);

// The text of one tool result cut to limit code points per "text" or "excerpt" string, with a
// note saying so; a text that is not JSON, or that has nothing to cut, comes back unchanged.
QString excerpt(const QString& text, qsizetype limit);

} // namespace AgentContext
