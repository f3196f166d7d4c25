/*
 * Checks how the exception that ended a run is turned into the status, code and text that its task
 * shows. A table feeds AgentRunStop::of a failure with the paused and timed-out flags, and a
 * second test writes such stops into a task with applyTo. Both flags can be set at once and a
 * failure can suit several rules, so the order decides: a context failure comes first, then the
 * time limit, then a pause, and only then the kind of failure. Failures the service or the run's
 * limits cause leave the task paused, while those of no known kind fail it.
 */
#include "agent/AgentRunStop.h"

#include "agent/AgentContext.h"
#include "agent/AgentTask.h"
#include "api/ApiException.h"
#include "api/ModelToolTurn.h"
#include "chat/ChatContext.h"
#include "core/Errors.h"
#include "core/StorefrontPolicy.h"
#include "i18n/I18n.h"
#include "support/EnglishTexts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row of the table: the failure and the two flags go in, the remaining fields are what must
// come out. At most one of errorKey and message is set in a row, and a row with neither expects no
// error text.
struct RunStopCase {
    const char* name;
    std::exception_ptr failure;
    bool paused;
    bool timedOut;
    QString status;
    // Empty for a plain pause, which is not an error. For a state error with a known key the code
    // is the key itself.
    std::optional<QString> errorCode;
    std::optional<QString> errorKey; // the text is T of it; none: no error
    std::optional<QString> message;  // the error as it stands, for a service's own message
    bool contextBlocked = false;
};

// make_exception_ptr stores a copy of the static type, so the argument must be passed as its
// concrete class; through a base reference it would be cut down to the base and match another row.
template <typename E> std::exception_ptr runStopFailure(E error) {
    return std::make_exception_ptr(std::move(error));
}

// Each row isolates one rule or one clash between rules. For example "refused" with no flag gives
// the code "refused", but with both flags set it gives the time limit, because the refusal then
// only shows that the request was cut off.
TEST(AgentRunStop, FirstMatchingRowInTableOrder) {
    // Puts the English texts in place, which T needs for the expected messages below.
    EnglishTexts texts;
    const QString pausedKey = QStringLiteral("i18n.agent_paused");
    // The first three rows set flags that would otherwise lead to a pause or a time limit, or none
    // at all, and must come out as "context" each time. The last rows, from the regional block on,
    // show the fallback: failed, "unknown" and the general text.
    const std::vector<RunStopCase> cases = {
        {"context check of the run", runStopFailure(AgentContextException(70000)), true, true,
         AgentTask::paused, QStringLiteral("context"), QStringLiteral("i18n.agent_context_limit"),
         std::nullopt, true},
        {"chat history does not fit", runStopFailure(ChatContextException()), false, false,
         AgentTask::paused, QStringLiteral("context"), QStringLiteral("i18n.agent_context_limit"),
         std::nullopt, true},
        {"service's context refusal",
         runStopFailure(ApiException(QStringLiteral("long"), ApiErrorKind::context)), true, false,
         AgentTask::paused, QStringLiteral("context"), QStringLiteral("i18n.agent_context_limit"),
         std::nullopt, true},
        {"pause", runStopFailure(StateError(pausedKey)), true, false, AgentTask::paused,
         std::nullopt, std::nullopt},
        {"cancelled request while paused", runStopFailure(ApiException(QStringLiteral("stopped"))),
         true, false, AgentTask::paused, std::nullopt, std::nullopt},
        {"time limit", runStopFailure(StateError(QStringLiteral("i18n.agent_time_limit"))), true,
         true, AgentTask::paused, QStringLiteral("i18n.agent_time_limit"),
         QStringLiteral("i18n.agent_time_limit")},
        {"request cut off by the time limit",
         runStopFailure(ModelTurnException(QStringLiteral("refused"))), true, true,
         AgentTask::paused, QStringLiteral("i18n.agent_time_limit"),
         QStringLiteral("i18n.agent_time_limit")},
        {"service error",
         runStopFailure(ApiException(QStringLiteral("Bad key"), ApiErrorKind::auth, 401)), false,
         false, AgentTask::paused, QStringLiteral("auth"), std::nullopt, QStringLiteral("Bad key")},
        {"network", runStopFailure(ApiException(QStringLiteral("offline"), ApiErrorKind::network)),
         false, false, AgentTask::paused, QStringLiteral("network"), std::nullopt,
         QStringLiteral("offline")},
        {"output limit", runStopFailure(ModelTurnException(QStringLiteral("output_limit"))), false,
         false, AgentTask::paused, QStringLiteral("output_limit"),
         QStringLiteral("i18n.agent_output_limit")},
        {"interrupted", runStopFailure(ModelTurnException(QStringLiteral("provider_interrupted"))),
         false, false, AgentTask::paused, QStringLiteral("provider_interrupted"),
         QStringLiteral("i18n.agent_provider_interrupted")},
        {"empty", runStopFailure(ModelTurnException(QStringLiteral("empty_response"))), false,
         false, AgentTask::paused, QStringLiteral("empty_response"),
         QStringLiteral("i18n.agent_empty_response")},
        {"refused", runStopFailure(ModelTurnException(QStringLiteral("refused"))), false, false,
         AgentTask::paused, QStringLiteral("refused"), QStringLiteral("i18n.agent_refused")},
        {"calls with tools off",
         runStopFailure(ModelTurnException(QStringLiteral("tools_disabled"))), false, false,
         AgentTask::paused, QStringLiteral("tools_disabled"),
         QStringLiteral("i18n.agent_invalid_response")},
        {"request budget", runStopFailure(StateError(QStringLiteral("i18n.agent_run_budget"))),
         false, false, AgentTask::paused, QStringLiteral("i18n.agent_run_budget"),
         QStringLiteral("i18n.agent_run_budget")},
        {"switch off at the start",
         runStopFailure(StateError(QStringLiteral("i18n.agent_disabled"))), false, false,
         AgentTask::failed, QStringLiteral("i18n.agent_disabled"),
         QStringLiteral("i18n.agent_disabled")},
        {"chat moved on", runStopFailure(StateError(QStringLiteral("i18n.agent_chat_changed"))),
         false, false, AgentTask::failed, QStringLiteral("i18n.agent_chat_changed"),
         QStringLiteral("i18n.agent_chat_changed")},
        {"state error without a key", runStopFailure(StateError(QStringLiteral("abandoned"))),
         false, false, AgentTask::failed, QStringLiteral("unknown"),
         QStringLiteral("i18n.agent_failed")},
        {"regional block", runStopFailure(StorefrontRestrictedException()), false, false,
         AgentTask::failed, QStringLiteral("unknown"), QStringLiteral("i18n.agent_failed")},
        {"file error", runStopFailure(FormatException(QStringLiteral("Artifact content"))), false,
         false, AgentTask::failed, QStringLiteral("unknown"), QStringLiteral("i18n.agent_failed")},
        {"not an exception of ours", runStopFailure(std::bad_alloc()), false, false,
         AgentTask::failed, QStringLiteral("unknown"), QStringLiteral("i18n.agent_failed")},
    };
    for (const RunStopCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A pure choice from its three arguments: no runner or task is needed to get a stop.
        const AgentRunStop stop = AgentRunStop::of(c.failure, c.paused, c.timedOut);
        EXPECT_EQ(stop.status, c.status);
        EXPECT_EQ(stop.errorCode, c.errorCode);
        // A service's own message is expected word for word, such as "Bad key"; otherwise the key
        // is translated, and with neither there is no error.
        const std::optional<QString> error = c.message    ? c.message
                                             : c.errorKey ? std::optional<QString>(T(*c.errorKey))
                                                          : std::nullopt;
        EXPECT_EQ(stop.error, error);
        EXPECT_EQ(stop.contextBlocked, c.contextBlocked);
        // The comparison above would also hold if both sides carried the bare key, so this makes
        // sure that a real text is there.
        if (stop.error) {
            EXPECT_FALSE(stop.error->startsWith(QLatin1String("i18n."))); // a text, not a key
        }
    }
}

// Applies two stops in turn to one task, so the second shows which of the first one's values are
// replaced, cleared or kept.
TEST(AgentRunStop, WritesTheRowIntoTheTask) {
    EnglishTexts texts;
    AgentTask task(AgentTask::NewTask{});
    // Old values that the first stop has to overwrite; the block is set beforehand so that the
    // second stop is the one to clear it.
    task.contextTokens = 10;
    task.contextBlocked = true;
    task.error = QStringLiteral("old");

    // The estimate of 70000 comes from the exception and the window of 65536 from the argument of
    // applyTo, so the task can show how far it is over.
    AgentRunStop::of(runStopFailure(AgentContextException(70000)), false, false)
        .applyTo(task, 65536);
    EXPECT_EQ(task.status, AgentTask::paused);
    EXPECT_EQ(task.errorCode, QStringLiteral("context"));
    EXPECT_TRUE(task.contextBlocked);
    EXPECT_EQ(task.contextTokens, 70000);
    EXPECT_EQ(task.contextWindowTokens, 65536);

    // Any other stop keeps the estimate of the last request and clears the block.
    AgentRunStop::of(runStopFailure(StateError(QStringLiteral("i18n.agent_paused"))), true, false)
        .applyTo(task, 32768);
    EXPECT_EQ(task.status, AgentTask::paused);
    // A pause carries neither code nor text, and it has to wipe those of the context stop before
    // it.
    EXPECT_FALSE(task.errorCode);
    EXPECT_FALSE(task.error);
    EXPECT_FALSE(task.contextBlocked);
    // The pause has no estimate of its own, so 70000 stays, while the window follows the new
    // argument from 65536 to 32768.
    EXPECT_EQ(task.contextTokens, 70000);
    EXPECT_EQ(task.contextWindowTokens, 32768);
}

} // namespace
