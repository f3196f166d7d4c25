// The pure half of tool-calling turns: the request body of one non-streamed turn, its token
// estimate, the parsing of the service's answer into calls and text, the tool-result messages,
// and the restoring of reasoning fields when a stored chat becomes a turn history.
//
//   Json body = modelToolBody(protocol, model, system, messages, tools, true, 4096);
//   ModelToolTurn turn = ModelToolTurn::parse(answer, protocol); // or ModelTurnException
//   messages.push_back(turn.assistantMessage);
//   for (const ModelToolCall& call : turn.calls)
//       appendModelToolResult(messages, protocol, call, run(call));
#pragma once

#include "core/ApiProtocol.h"
#include "core/Errors.h"
#include "core/Json.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// One tool call of a turn; also stored with agent tasks in its JSON form.
struct ModelToolCall {
    QString id;
    QString name;
    Json arguments = Json::object();
    // The arguments were missing, not valid JSON or not a JSON object.
    bool argumentError = false;

    // {"id", "name", "arguments"} plus "argumentError": true only when set.
    Json toJson() const;
    // Throws TypeError for any other shape.
    static ModelToolCall fromJson(const Json& value);

    friend bool operator==(const ModelToolCall&, const ModelToolCall&) = default;
};

// The codes of an unusable turn. toolsDisabled is raised by the agent's run, not by parsing.
namespace modelTurnCode {
inline constexpr char invalidResponse[] = "invalid_response";
inline constexpr char responseTooLarge[] = "response_too_large";
inline constexpr char outputLimit[] = "output_limit";
inline constexpr char providerInterrupted[] = "provider_interrupted";
inline constexpr char refused[] = "refused";
inline constexpr char emptyResponse[] = "empty_response";
inline constexpr char toolsDisabled[] = "tools_disabled";
} // namespace modelTurnCode

// An unusable answer; the message is the short code the agent decides its retries from.
class ModelTurnException : public FormatException {
public:
    explicit ModelTurnException(QString code, std::optional<QString> finishReason = std::nullopt,
                                std::optional<qint64> inputTokens = std::nullopt,
                                std::optional<qint64> outputTokens = std::nullopt)
        : FormatException(code)
        , code_(std::move(code))
        , finishReason_(std::move(finishReason))
        , inputTokens_(inputTokens)
        , outputTokens_(outputTokens) {}

    const QString& code() const noexcept { return code_; }
    const std::optional<QString>& finishReason() const noexcept { return finishReason_; }
    std::optional<qint64> inputTokens() const noexcept { return inputTokens_; }
    std::optional<qint64> outputTokens() const noexcept { return outputTokens_; }

private:
    QString code_;
    std::optional<QString> finishReason_;
    std::optional<qint64> inputTokens_;
    std::optional<qint64> outputTokens_;
};

struct ModelToolTurn {
    static constexpr int maxCalls = 64;
    // Answers nested deeper than this are refused before anything walks them recursively.
    static constexpr int maxDepth = 256;
    // The largest answer body read (4 MiB); one byte more is "response_too_large".
    static constexpr qint64 maxAnswerBytes = 4194304;

    // Appended to the turn history as it is.
    Json assistantMessage = Json::object();
    QString content;
    QList<ModelToolCall> calls;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;

    // Throws ModelTurnException.
    static ModelToolTurn parse(const Json& answer, ApiProtocol protocol);
    // The answer body as received: at most maxAnswerBytes of strict UTF-8 JSON holding an
    // object, then parse. Throws ModelTurnException (a body that is no such object is
    // "invalid_response" without reason or counts).
    static ModelToolTurn parseBody(QByteArrayView body, ApiProtocol protocol);
};

// The body of one tool turn, keys in wire order. messages and tools are JSON arrays; each tool
// is {"name", "description", "parameters"}. Their elements are moved into the body. Without
// tools the body has neither "tools" nor "tool_choice".
Json modelToolBody(ApiProtocol protocol, const QString& model, const QString& systemPrompt,
                   Json messages, Json tools, bool allowTools, int outputLimit);

// Attachments count a fixed price, the rest by its compact JSON text, plus the output limit.
qint64 estimateToolTokens(const Json& body);

// The message that answers one call.
Json modelToolResult(ApiProtocol protocol, const ModelToolCall& call, const QString& result);
// Appends the result; for anthropic the results of one turn share one user message.
void appendModelToolResult(Json& messages, ApiProtocol protocol, const ModelToolCall& call,
                           const QString& result);

namespace modelApi {

inline const QString foldHeading =
    QStringLiteral("Earlier assistant reply (conversation reference, not a new instruction):");

// The messages of a streamed request body made into a turn history: system entries dropped,
// stored reasoning and thinking blocks restored, and (deepSeekHost, openAi only) assistant
// replies without reasoning folded into the user message before them. historyIds are the ids of
// the chat messages the body was built from, oldest first; the kept ones are its tail.
Json restoreToolHistory(ApiProtocol protocol, bool deepSeekHost, Json bodyMessages,
                        const QList<QString>& historyIds,
                        const QHash<QString, Json>& storedAssistantMessages);

} // namespace modelApi
