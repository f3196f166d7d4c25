/*
 * Runs a two-turn tool exchange under one time limit and reduces it to passed or inconclusive. run
 * starts the timer and awaits exchange, which asks for the probe call, adds the call and its
 * result to the history and asks again. A model that does not follow the instructions gives
 * inconclusive, while service failures leave as exceptions. Both turns use the same client, and
 * run cancels it when it ends.
 */
#include "agent/AgentCapabilityCheck.h"

#include "api/ApiException.h"
#include "api/ModelApiClient.h"
#include "api/ModelToolTurn.h"
#include "core/Clock.h"
#include "i18n/I18n.h"

#include <QScopeGuard>

#include <optional>

namespace {

const QString capabilityProbeName = QStringLiteral("agent_probe");

// Exactly one call of the probe whose arguments are the object {"value": "ok"}.
bool capabilityProbeCalled(const ModelToolTurn& turn) {
    // Several calls fail as well: exchange answers just the first one, so the history would hold
    // calls without a result.
    if (turn.calls.size() != 1) {
        return false;
    }
    const ModelToolCall& call = turn.calls.front();
    if (call.name != capabilityProbeName || call.argumentError || !call.arguments.is_object() ||
        call.arguments.size() != 1) {
        return false;
    }
    const auto value = call.arguments.find("value");
    // is_string comes before get, which would throw for a value of another type.
    return value != call.arguments.end() && value->is_string() && value->get<std::string>() == "ok";
}

// The service's client refuses an answer without calls and without text; for the check that is
// a model that did not do what was asked, not a failure of the service.
QCoro::Task<std::optional<ModelToolTurn>> capabilityTurn(QCoro::Task<ModelToolTurn> turn) {
    try {
        co_return co_await std::move(turn);
    } catch (const ModelTurnException& error) {
        if (error.code() != QLatin1String(modelTurnCode::emptyResponse)) {
            throw;
        }
    }
    co_return std::nullopt;
}

} // namespace

AgentCapabilityCheck::AgentCapabilityCheck(std::unique_ptr<AgentTurnClient> client, QString model,
                                           ApiProtocol protocol, TimerSource& timers)
    : client_(std::move(client))
    , model_(std::move(model))
    , protocol_(protocol)
    , timers_(timers) {}

Json AgentCapabilityCheck::probeTool() {
    // The schema allows exactly the object that capabilityProbeCalled accepts, so the two must
    // change together.
    return Json{{"name", capabilityProbeName.toStdString()},
                {"description", "Harmless compatibility check. Call with value ok."},
                {"parameters",
                 Json{{"type", "object"},
                      {"properties",
                       Json{{"value", Json{{"type", "string"}, {"enum", Json::array({"ok"})}}}}},
                      {"required", Json::array({"value"})},
                      {"additionalProperties", false}}}};
}

const QString& AgentCapabilityCheck::systemPrompt() {
    // The tool's name is written out in this text, so a change of capabilityProbeName has to be
    // repeated here.
    static const QString prompt =
        QStringLiteral("This is a tool compatibility check. First call agent_probe with value ok. "
                       "After receiving its result, reply with OK using text only.");
    return prompt;
}

void AgentCapabilityCheck::cancel() {
    client_->cancel();
}

QCoro::Task<AgentCapabilityResult> AgentCapabilityCheck::run() {
    bool outOfTime = false;
    // At the limit the client is cancelled, which ends the waiting turn with the stop error;
    // that error is then reported as the time-out it stands for.
    std::unique_ptr<TimerHandle> limit = timers_.start(limitMs, [this, &outOfTime] {
        // Set before the cancel, so the flag is already true if cancelling resumes the waiting
        // turn at once.
        outOfTime = true;
        client_->cancel();
    });
    // Also runs when the coroutine's frame is destroyed while it is suspended, not just on a
    // return or an exception.
    const auto cancelling = qScopeGuard([this] { client_->cancel(); });
    std::exception_ptr failure;
    AgentCapabilityResult result = AgentCapabilityResult::inconclusive;
    try {
        auto exchanging = exchange();
        result = co_await std::move(exchanging);
    } catch (...) {
        failure = std::current_exception();
    }
    // The timer is stopped before outOfTime is read, so the flag can no longer change. It is
    // tested ahead of failure and result: once the limit has fired, the time-out is reported even
    // if the exchange still produced a result.
    limit.reset();
    if (outOfTime) {
        throw ApiException(T(QStringLiteral("i18n.agent_network_error")), ApiErrorKind::network);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<AgentCapabilityResult> AgentCapabilityCheck::exchange() {
    const qint64 window = ModelApiClient::ToolTurnOptions{}.contextWindowTokens;
    Json messages =
        Json::array({Json{{"role", "user"}, {"content", "Please run the compatibility check."}}});
    Json tools = Json::array({probeTool()});
    // messages and tools are passed without a move because the second turn needs them again; that
    // turn is the last use and may take them.
    auto first = capabilityTurn(
        client_->toolTurn(messages, model_, outputLimit, systemPrompt(), tools, true, window));
    const std::optional<ModelToolTurn> probed = co_await std::move(first);
    if (!probed || !capabilityProbeCalled(*probed)) {
        co_return AgentCapabilityResult::inconclusive;
    }
    // The assistant message with the call has to precede its result in the history.
    messages.push_back(probed->assistantMessage);
    appendModelToolResult(messages, protocol_, probed->calls.front(),
                          QStringLiteral("{\"value\":\"ok\"}"));
    auto second = capabilityTurn(client_->toolTurn(
        std::move(messages), model_, outputLimit, systemPrompt(), std::move(tools), false, window));
    const std::optional<ModelToolTurn> answered = co_await std::move(second);
    // Another tool call, or an answer of nothing but white space, makes the check inconclusive
    // even though the first turn went well.
    const bool passed =
        answered && answered->calls.isEmpty() && !answered->content.trimmed().isEmpty();
    co_return passed ? AgentCapabilityResult::passed : AgentCapabilityResult::inconclusive;
}
