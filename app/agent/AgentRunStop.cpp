/*
 * Turns the exception that ended a run into the row its task stores, by rethrowing it and matching
 * its type. Context errors give a blocked row whatever the flags say; the other typed errors give
 * a row only when neither a pause nor the time limit was in force. What falls through is decided
 * by the flags, the time limit first, and at last becomes a general failure. The row is plain data
 * until applyTo copies it into a task.
 */
#include "agent/AgentRunStop.h"

#include "agent/AgentContext.h"
#include "agent/AgentTask.h"
#include "api/ApiException.h"
#include "api/ModelToolTurn.h"
#include "chat/ChatContext.h"
#include "core/Errors.h"
#include "i18n/I18n.h"

namespace {

const QString runStopTimeLimit = QStringLiteral("i18n.agent_time_limit");
// Must stay equal to the message AgentRunner::request throws when its requests are used up,
// because the row is found by comparing the two.
const QString runStopBudget = QStringLiteral("i18n.agent_run_budget");

AgentRunStop runStopRow(QString status, std::optional<QString> code, std::optional<QString> text) {
    AgentRunStop stop;
    stop.status = std::move(status);
    stop.errorCode = std::move(code);
    stop.error = std::move(text);
    return stop;
}

QString runStopTurnText(const QString& code) {
    if (code == QLatin1String(modelTurnCode::outputLimit)) {
        return T(QStringLiteral("i18n.agent_output_limit"));
    }
    if (code == QLatin1String(modelTurnCode::providerInterrupted)) {
        return T(QStringLiteral("i18n.agent_provider_interrupted"));
    }
    if (code == QLatin1String(modelTurnCode::emptyResponse)) {
        return T(QStringLiteral("i18n.agent_empty_response"));
    }
    if (code == QLatin1String(modelTurnCode::refused)) {
        return T(QStringLiteral("i18n.agent_refused"));
    }
    // A code without a branch above, such as the one for calls made while tools were off, ends up
    // here.
    return T(QStringLiteral("i18n.agent_invalid_response"));
}

// Without tokens the count already in the task stays, since applyTo writes it only when there is
// one.
AgentRunStop runStopContext(std::optional<qint64> tokens) {
    AgentRunStop stop = runStopRow(AgentTask::paused, QStringLiteral("context"),
                                   T(QStringLiteral("i18n.agent_context_limit")));
    stop.contextBlocked = true;
    stop.contextTokens = tokens;
    return stop;
}

} // namespace

AgentRunStop AgentRunStop::of(std::exception_ptr failure, bool paused, bool timedOut) {
    // A context block wins over everything; after it, a pause or the time limit wins over the
    // failure it caused, so only a failure of an uninterrupted run reaches the later rows.
    const bool interrupted = paused || timedOut;
    try {
        std::rethrow_exception(failure);
    } catch (const AgentContextException& e) {
        return runStopContext(e.tokens());
    } catch (const ChatContextException&) {
        return runStopContext(std::nullopt);
    } catch (const ApiException& e) {
        if (e.kind() == ApiErrorKind::context) {
            return runStopContext(std::nullopt);
        }
        if (!interrupted) {
            return runStopRow(AgentTask::paused, apiErrorKind::name(e.kind()), e.message());
        }
    } catch (const ModelTurnException& e) {
        if (!interrupted) {
            return runStopRow(AgentTask::paused, e.code(), runStopTurnText(e.code()));
        }
    } catch (const StateError& e) {
        // Tested before the general "i18n." row, which would match this message too and record the
        // run as failed instead of paused.
        if (!interrupted && e.message() == runStopBudget) {
            return runStopRow(AgentTask::paused, runStopBudget, T(runStopBudget));
        }
        // The message is both code and text key here; a StateError with any other message ends as
        // "unknown".
        if (!interrupted && e.message().startsWith(QLatin1String("i18n."))) {
            return runStopRow(AgentTask::failed, e.message(), T(e.message()));
        }
    } catch (...) {
    }
    // Asked before paused because the runner's timer sets both flags, and the pause row would hide
    // the time limit.
    if (timedOut) {
        return runStopRow(AgentTask::paused, runStopTimeLimit, T(runStopTimeLimit));
    }
    if (paused) {
        return runStopRow(AgentTask::paused, std::nullopt, std::nullopt);
    }
    return runStopRow(AgentTask::failed, QStringLiteral("unknown"),
                      T(QStringLiteral("i18n.agent_failed")));
}

void AgentRunStop::applyTo(AgentTask& task, qint64 window) const {
    task.contextBlocked = contextBlocked;
    task.status = status;
    task.errorCode = errorCode;
    task.error = error;
    if (contextTokens) {
        task.contextTokens = *contextTokens;
    }
    task.contextWindowTokens = window;
}
