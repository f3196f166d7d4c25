/*
 * Checks which way out a stopped agent task offers. The first table goes from the task's error
 * code, its error and its last request to an action, and the second goes on to the action shown,
 * which also depends on the agent switch, retry mode, a chosen fix, the chat and the resume
 * callback. The last table ties each action to the key of its label. Each case of the first two
 * builds a new task, so nothing carries over from one to the next.
 */
#include "agent/AgentRecovery.h"

#include "support/SequenceUuids.h"

#include <gtest/gtest.h>

namespace {

using Action = AgentRecoveryAction;

// The uuid source is static, so every task made here draws on the same one. The topic id puts the
// task in a chat, and a test that wants it outside has to reset that id.
AgentTask recoveryTask() {
    static SequenceUuids uuids;
    AgentTask task(AgentTask::NewTask{}, uuids);
    task.topicId = 1;
    return task;
}

// A blocked context comes first, then the task's own code, and only a task with an error but no
// code looks at the code of its last request. An HTTP status counts only under the code "other":
// 429 and 500 or more can be resumed, so 500 gives resume and 499 gives service. With nothing to
// go by the answer is resume.
TEST(AgentRecovery, TheActionFitsTheStopCodeAndTheLastRequest) {
    const struct {
        const char* name;
        std::optional<QString> errorCode;
        // Needed before a request's code is used: without a code or an error, "tools_disabled" on
        // the request is ignored and the action is resume. With an error, requests coded "auth"
        // and then "tools_disabled" give model, from the last one.
        std::optional<QString> error;
        // Odd shapes must not throw or count. A status of "503" or 503.5 is taken as none, which
        // leaves "other" at service, and a code of 5 or a request that is a bare string leaves
        // resume.
        Json requests;
        bool contextBlocked;
        Action action;
    } cases[] = {
        {"a server error is retried", "other", "failed", Json::array({{{"http_status", 503}}}),
         false, Action::resume},
        {"a rate limit is retried", "other", "failed", Json::array({{{"http_status", 429}}}), false,
         Action::resume},
        {"a bad request points at the service", "other", "failed",
         Json::array({{{"http_status", 400}}}), false, Action::service},
        {"500 is a server error", "other", std::nullopt, Json::array({{{"http_status", 500}}}),
         false, Action::resume},
        {"499 is not", "other", std::nullopt, Json::array({{{"http_status", 499}}}), false,
         Action::service},
        {"only the last request counts", "other", std::nullopt,
         Json::array({{{"http_status", 503}}, {{"http_status", 401}}}), false, Action::service},
        {"a status as text is no status", "other", std::nullopt,
         Json::array({{{"http_status", "503"}}}), false, Action::service},
        {"a status as a fraction is no status", "other", std::nullopt,
         Json::array({{{"http_status", 503.5}}}), false, Action::service},
        {"a status on a code that is not other", "auth", std::nullopt,
         Json::array({{{"http_status", 503}}}), false, Action::service},
        {"the window is too small", "context", std::nullopt, Json::array(), false, Action::context},
        {"a refused key", "auth", std::nullopt, Json::array(), false, Action::service},
        {"an unreadable answer", "invalid_response", std::nullopt, Json::array(), false,
         Action::service},
        {"an unknown failure", "unknown", std::nullopt, Json::array(), false, Action::service},
        {"a service without the interface", "i18n.this_service_has_no_api", std::nullopt,
         Json::array(), false, Action::service},
        {"the model is refused", "model", std::nullopt, Json::array(), false, Action::model},
        {"the model takes no tools", "tools_disabled", std::nullopt, Json::array(), false,
         Action::model},
        {"the chat's service changed", "i18n.agent_provider_changed", std::nullopt, Json::array(),
         false, Action::model},
        {"the chat moved on", "i18n.agent_chat_changed", std::nullopt, Json::array(), false,
         Action::chat},
        {"the agent is off", "i18n.agent_disabled", std::nullopt, Json::array(), false,
         Action::settings},
        {"a code of no kind", "i18n.agent_budget", std::nullopt, Json::array(), false,
         Action::resume},
        {"no code and no error", std::nullopt, std::nullopt,
         Json::array({{{"code", "tools_disabled"}}}), false, Action::resume},
        {"an error takes the last request's code", std::nullopt, "failed",
         Json::array({{{"code", "auth"}}, {{"code", "tools_disabled"}}}), false, Action::model},
        {"an error with no request", std::nullopt, "failed", Json::array(), false, Action::resume},
        {"an error with a code that is no string", std::nullopt, "failed",
         Json::array({{{"code", 5}}}), false, Action::resume},
        {"an error with a request that is no object", std::nullopt, "failed", Json::array({"auth"}),
         false, Action::resume},
        {"the task's code wins over the request's", "context", "failed",
         Json::array({{{"code", "auth"}}}), false, Action::context},
        {"a blocked context wins over every code", "i18n.agent_disabled", "failed",
         Json::array({{{"http_status", 503}, {"code", "other"}}}), true, Action::context},
        {"a blocked context without a code", std::nullopt, std::nullopt, Json::array(), true,
         Action::context},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTask task = recoveryTask();
        task.errorCode = c.errorCode;
        task.error = c.error;
        task.requests = c.requests;
        task.contextBlocked = c.contextBlocked;
        EXPECT_EQ(agentRecoveryAction(task), c.action);
    }
}

// The order of weight is the switch, retry mode, the chosen fix, then the stop itself. Two results
// are then replaced if they can't be carried out: resume without a callback becomes chat, and
// model outside a chat becomes service. The last step applies to a chosen model as well as to one
// that comes from the stop.
TEST(AgentRecovery, TheShownActionWeighsTheSwitchRetryAFixAndTheCallbacks) {
    const struct {
        const char* name;
        std::optional<QString> errorCode;
        bool inChat;
        bool agentEnabled;
        bool retry;
        // What a fix has picked, if anything. Retry mode passes over it: with context chosen and a
        // callback present the action is still resume.
        std::optional<Action> chosen;
        // Matters only when the action would be resume. A model switch in a chat stays a model
        // switch without it.
        bool hasResume;
        Action action;
    } cases[] = {
        {"the switch off beats everything", "context", true, false, true, Action::resume, true,
         Action::settings},
        {"retry mode resumes", "model", true, true, true, Action::context, true, Action::resume},
        {"retry mode without a resume returns to the chat", "model", true, true, true, std::nullopt,
         false, Action::chat},
        {"a fix's choice wins over the stop", "context", true, true, false, Action::resume, true,
         Action::resume},
        {"else the stop decides", "context", true, true, false, std::nullopt, true,
         Action::context},
        {"resume without a callback returns to the chat", std::nullopt, true, true, false,
         std::nullopt, false, Action::chat},
        {"a model switch outside a chat checks the service", "model", false, true, false,
         std::nullopt, true, Action::service},
        {"a chosen model switch outside a chat too", "auth", false, true, false, Action::model,
         true, Action::service},
        {"a model switch in a chat stays", "model", true, true, false, std::nullopt, false,
         Action::model},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTask task = recoveryTask();
        task.errorCode = c.errorCode;
        // The helper's task is in a chat already, so only the other case needs a change.
        if (!c.inChat) {
            task.topicId.reset();
        }
        EXPECT_EQ(shownRecoveryAction(task, c.agentEnabled, c.retry, c.chosen, c.hasResume),
                  c.action);
    }
}

// Both modes are asked for each action, which also shows that retry mode changes the label of
// resume and leaves the other five alone.
TEST(AgentRecovery, EveryActionHasItsLabelAndResumeReadsAsARetryInRetryMode) {
    const struct {
        Action action;
        const char* plain;
        const char* retry;
    } cases[] = {
        {Action::resume, "i18n.agent_resume", "i18n.retry_response"},
        {Action::context, "i18n.agent_adjust_context", "i18n.agent_adjust_context"},
        {Action::service, "i18n.check_service_settings", "i18n.check_service_settings"},
        {Action::model, "i18n.switch_model", "i18n.switch_model"},
        {Action::chat, "i18n.agent_return_to_chat", "i18n.agent_return_to_chat"},
        {Action::settings, "i18n.agent_enable", "i18n.agent_enable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(agentRecoveryLabelKey(c.action, false), QString::fromLatin1(c.plain));
        EXPECT_EQ(agentRecoveryLabelKey(c.action, true), QString::fromLatin1(c.retry));
    }
}

} // namespace
