/*
 * Takes whole agent runs through a scripted model client and a manual clock, then checks the task,
 * its stored row, the chat and the background lease. A test queues turns, failures or holds on
 * rig.turns, starts the run and spins until its outcome is done. Time passes only when a test or
 * driveUntil moves the clock, which makes back-offs and limits exact. Only one runner can be
 * active in the process, so a run has to end before the next may start. An ordinary stop is found
 * in the task's status and code; the outcome's error is for a run that was refused or could not
 * save its end.
 */
#include "agent/AgentRunner.h"

#include "agent/AgentBackground.h"
#include "agent/AgentInstructions.h"
#include "api/ApiException.h"
#include "api/ModelToolTurn.h"
#include "core/AppPreferences.h"
#include "core/Errors.h"
#include "i18n/I18n.h"
#include "support/AgentRunnerRig.h"
#include "support/ApiFixtures.h"
#include "support/Async.h"
#include "support/EnglishTexts.h"
#include "support/LogCapture.h"
#include "support/SpinUntil.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace {

using testsupport::parsed;

// Rethrows the error to get at its type. It must not be null, as rethrowing a null pointer is
// undefined; a type outside AppException gives "<other>", so a comparison fails with a readable
// value.
QString runnerErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("<other>");
    }
}

// A failure of the kind that is retried, for tests that need a back-off.
std::exception_ptr serviceDown() {
    return std::make_exception_ptr(
        ApiException(QStringLiteral("Service unavailable"), ApiErrorKind::other, 503));
}

// Keeps the order of the tools, so a comparison with the result checks order too. It reads the
// name at the top level of each entry, where the scripted client receives it.
QString toolNames(const Json& tools) {
    QStringList names;
    for (const Json& tool : tools) {
        names.append(QString::fromStdString(tool.at("name").get<std::string>()));
    }
    return names.join(QLatin1Char(','));
}

// A save_artifact call of its own file.
ModelToolCall runnerSaveCall(int n) {
    // A different n gives different arguments, so a row of these calls does not count as
    // repetition. For n = 3 the id is c3, the file n3.md and its content "text 3".
    ModelToolCall call;
    call.id = QStringLiteral("c%1").arg(n);
    call.name = QStringLiteral("save_artifact");
    call.arguments = Json{{"name", QStringLiteral("n%1.md").arg(n).toStdString()},
                          {"content", "text " + std::to_string(n)}};
    return call;
}

// Members are destroyed from the last to the first: the coroutines go before the runner, and both
// before the rig whose store, clock and client they use. Keep that order when adding members.
class AgentRunnerTest : public ::testing::Test {
protected:
    // Runs the coroutine up to its first wait and returns, so the outcome may still be open or,
    // for a refused run, already done. Without a second argument the fixture's runner is used.
    std::shared_ptr<AgentRunOutcome> start(std::shared_ptr<AgentTask> task,
                                           std::shared_ptr<AgentRunner> on = nullptr) {
        auto outcome = std::make_shared<AgentRunOutcome>();
        // The coroutine object is kept for the rest of the test, so a run goes on after this
        // function has returned.
        running.push_back(runToOutcome(on ? on : runner, std::move(task), outcome));
        return outcome;
    }
    // Spins until the condition holds; the manual clock moves through back-off waits only (a
    // short timer besides the run's own), so their lengths are exact.
    bool driveUntil(const std::function<bool()>& condition) {
        // The condition is tested before the clock moves, so time does not run on once the awaited
        // state is reached. While a request is held the clock stands still, or the run would creep
        // towards its own time limit.
        return spinUntil([&] {
            if (condition()) {
                return true;
            }
            if (rig.clock.pendingTimers() > 1 && !rig.turns->holding()) {
                rig.clock.advance(AgentRunner::backoffTickMs);
            }
            return false;
        });
    }
    // For runs that need no step in between. It returns the outcome's error, which is null even
    // when the task was paused or failed in the ordinary way.
    std::exception_ptr runToEnd(std::shared_ptr<AgentTask> task) {
        const auto outcome = start(std::move(task));
        EXPECT_TRUE(driveUntil([&] { return outcome->done; }));
        return outcome->error;
    }
    // Reads the row from the database, not from the live object, so it shows what was really
    // saved. A task with no row gives a null value, on which at() throws.
    Json storedTask(const AgentTask& task) {
        const QString row = rig.storedRow(task.storageKey());
        return row.isEmpty() ? Json() : parsed(row.toUtf8());
    }
    static QString status(const Json& entry) {
        return QString::fromStdString(entry.at("status").get<std::string>());
    }

    EnglishTexts texts;
    AgentRunnerRig rig;
    std::shared_ptr<AgentRunner> runner = AgentRunner::create(rig.services());
    std::vector<QCoro::Task<>> running;
};

// Covers the two ways in which a run does nothing: a task that is already completed, and a runner
// started while another one is active.
TEST_F(AgentRunnerTest, CompletedTaskIsLeftAloneAndASecondRunIsRefused) {
    auto done = rig.runnableTask();
    done->status = AgentTask::completed;
    // The whole task is compared as text, so a change to any of its saved fields would show.
    const std::string before = done->toJson().dump();
    EXPECT_EQ(runToEnd(done), nullptr);
    EXPECT_EQ(done->toJson().dump(), before);
    EXPECT_TRUE(rig.turns->requests.empty());
    // Not even a save or a lease takes place: the completed state is noticed before both.
    EXPECT_TRUE(rig.storedRow(done->storageKey()).isEmpty());
    EXPECT_TRUE(rig.lease.sent.empty());

    auto first = rig.runnableTask();
    // The held request keeps the first run open, so the second one meets an active runner.
    rig.turns->addHold();
    const auto outcome = start(first);
    ASSERT_TRUE(driveUntil([&] { return rig.turns->holding(); }));
    EXPECT_EQ(AgentRunner::active(), runner.get());

    auto second = rig.runnableTask();
    const std::string secondBefore = second->toJson().dump();
    const std::string firstBefore = first->toJson().dump();
    auto other = AgentRunner::create(rig.services());
    const auto refused = start(second, other);
    // Checked without spinning: the refusal comes before the run's first wait.
    ASSERT_TRUE(refused->done);
    EXPECT_EQ(runnerErrorText(refused->error), T(QStringLiteral("i18n.agent_busy")));
    EXPECT_EQ(second->toJson().dump(), secondBefore);
    EXPECT_EQ(first->toJson().dump(), firstBefore);
    // The refused runner did not take the task on, and the active one remains the first.
    EXPECT_EQ(other->task(), nullptr);
    EXPECT_EQ(AgentRunner::active(), runner.get());

    // The null second member means that the held request ends with this turn and not with a
    // failure.
    rig.turns->release({ScriptedTurnClient::turn(QStringLiteral("Done"), {}), nullptr});
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, nullptr);
    EXPECT_EQ(first->status, AgentTask::completed);
    EXPECT_EQ(AgentRunner::active(), nullptr);
}

// The plain course of a chat task: a request, a call that fails, a second request that carries the
// failure, and the answer in the chat.
TEST_F(AgentRunnerTest, ChatTaskRunsItsCallsAndAnswersInItsChat) {
    const auto [chat, question] = rig.chatWithQuestion();
    auto task = rig.runnableTask(chat, question);
    task->totalMs = 0;

    // No tool of this name is offered, so the call fails as tool_failed. That is a result for the
    // model to read, and the run goes on.
    rig.turns->addCalls(
        {ScriptedTurnClient::call(QStringLiteral("c1"), QStringLiteral("look_around"),
                                  R"({"where":"here"})")},
        QStringLiteral("Looking"));
    rig.turns->addText(QStringLiteral("The answer"), 30, 9);
    std::vector<bool> activeAtUpdate;
    // The signal comes from an object shared by all runners. Naming the runner as context ends the
    // connection with it, which matters because the lambda refers to locals of this test.
    QObject::connect(&AgentRunner::updates(), &AgentUpdates::updated, runner.get(),
                     [&](const std::shared_ptr<AgentTask>& updated) {
                         EXPECT_EQ(updated, task); // the live object, not a copy
                         activeAtUpdate.push_back(AgentRunner::active() != nullptr);
                     });

    EXPECT_EQ(runToEnd(task), nullptr);

    ASSERT_EQ(rig.madeFor.size(), 1u);
    EXPECT_EQ(rig.madeFor[0].key, QStringLiteral("sk-agent"));
    ASSERT_EQ(rig.turns->histories.size(), 1u);
    // The question alone: the history is asked for before the answer exists.
    ASSERT_EQ(rig.turns->histories[0].history.size(), 1);
    EXPECT_EQ(rig.turns->histories[0].history[0].id, question);
    ASSERT_EQ(rig.turns->requests.size(), 2u);
    EXPECT_EQ(toolNames(rig.turns->requests[0].tools),
              QStringLiteral("read_webpage,save_artifact"));
    EXPECT_TRUE(rig.turns->requests[0].allowTools);
    EXPECT_EQ(rig.turns->requests[0].outputLimit, 8192);
    // The second request carries the first turn and the failed call's result.
    const Json& second = rig.turns->requests[1].messages;
    // The goal, the model's turn with its call, and the result of that call.
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[1].at("tool_calls")[0].at("id"), "c1");
    EXPECT_EQ(second[2].at("role"), "tool");
    EXPECT_TRUE(second[2].at("content").get<std::string>().find("tool_failed") !=
                std::string::npos);

    EXPECT_EQ(task->status, AgentTask::completed);
    EXPECT_EQ(task->answer, QStringLiteral("The answer"));
    // Rounds count the requests to the model, calls the tools that were started.
    EXPECT_EQ(task->rounds, 2);
    EXPECT_EQ(task->calls, 1);
    // The sum of both requests: the second brings 30 and 9, the scripted call turn the other 10
    // and 5.
    EXPECT_EQ(task->inputTokens, 40);
    EXPECT_EQ(task->outputTokens, 14);
    EXPECT_TRUE(task->usageComplete);
    EXPECT_TRUE(task->finalReady);
    EXPECT_EQ(status(task->steps[0]), QStringLiteral("failed"));
    EXPECT_EQ(task->steps[0].at("result").at("code"), "tool_failed");
    EXPECT_TRUE(task->pending.empty());
    EXPECT_EQ(status(task->requests[0]), QStringLiteral("completed"));
    EXPECT_EQ(task->requests[1].at("input_tokens"), 30);
    // Tells the task which chat message holds its answer, which later runs need to match the two.
    EXPECT_TRUE(task->answerMessageId.has_value());
    EXPECT_EQ(storedTask(*task).at("status"), "completed");

    const std::vector<ChatMessage> messages = await(rig.store().messages(chat));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].role, QStringLiteral("assistant"));
    EXPECT_EQ(messages[1].content, QStringLiteral("The answer"));

    // The lease: begin with the title, then end, once each.
    ASSERT_EQ(rig.lease.sent.size(), 2u);
    EXPECT_EQ(rig.lease.sent[0].channel, AgentBackground::channelName);
    EXPECT_TRUE(rig.lease.sent[0].message.contains("begin"));
    EXPECT_TRUE(rig.lease.sent[0].message.contains(T("i18n.agent_background").toUtf8()));
    EXPECT_TRUE(rig.lease.sent[1].message.contains("end"));

    // Every announcement but the last comes during the run; the last sees it ended.
    ASSERT_GE(activeAtUpdate.size(), 3u);
    EXPECT_FALSE(activeAtUpdate.back());
    EXPECT_TRUE(std::all_of(activeAtUpdate.begin(), activeAtUpdate.end() - 1,
                            [](bool active) { return active; }));
    EXPECT_EQ(AgentRunner::active(), nullptr);
}

// A run may send twelve requests. The twelfth goes out without tools so that the model has to
// answer; if it fails there is nothing left for a retry.
TEST_F(AgentRunnerTest, OneCallPerRequestSpendsTheRunsBudget) {
    struct Case {
        const char* name;
        // Decides the ending: an answer completes the task, a failure leaves it paused with the
        // budget as its code.
        bool lastAnswers; // the twelfth request answers; else it fails and is retried
    };
    for (const Case& c : {Case{"final answer", true}, Case{"no thirteenth request", false}}) {
        SCOPED_TRACE(c.name);
        // The rig is shared by both cases, so the old requests have to go or the indexes below
        // would point at them.
        rig.turns->requests.clear();
        // Eleven turns with one call each use up all but the last request.
        for (int n = 1; n <= 11; ++n) {
            rig.turns->addCalls({runnerSaveCall(n)});
        }
        if (c.lastAnswers) {
            rig.turns->addText(QStringLiteral("What I found"));
        } else {
            // A 503 is retried elsewhere, so only the spent budget can stop it here.
            rig.turns->addFailure(serviceDown());
        }
        auto task = rig.runnableTask();
        EXPECT_EQ(runToEnd(task), nullptr);

        ASSERT_EQ(rig.turns->requests.size(), 12u);
        for (int i = 0; i < 11; ++i) {
            EXPECT_TRUE(rig.turns->requests[i].allowTools) << i;
            EXPECT_FALSE(rig.turns->requests[i].systemPrompt.contains(
                QStringLiteral("Tool use is disabled")));
        }
        const ScriptedTurnClient::Request& last = rig.turns->requests[11];
        EXPECT_FALSE(last.allowTools);
        // The argument picks the wording: false for a spent budget, true for a model that repeats
        // itself.
        EXPECT_TRUE(last.systemPrompt.endsWith(AgentInstructions::finalRequest(false)));
        EXPECT_TRUE(last.systemPrompt.contains(QStringLiteral("at its step limit")));
        EXPECT_EQ(task->finishNotice, QStringLiteral("budget"));
        EXPECT_EQ(task->rounds, 12);
        EXPECT_EQ(task->calls, 11);
        // Eleven saved files, and report.md as the twelfth when there is an answer to put in it.
        EXPECT_EQ(task->artifacts.size(), c.lastAnswers ? 12u : 11u); // and the report
        if (c.lastAnswers) {
            EXPECT_EQ(task->status, AgentTask::completed);
            // An answer given under the budget is marked as partial ahead of its own text.
            EXPECT_EQ(task->answer, T(QStringLiteral("i18n.agent_partial_result")) +
                                        QStringLiteral("\n\nWhat I found"));
        } else {
            EXPECT_EQ(task->status, AgentTask::paused);
            EXPECT_EQ(task->errorCode, QStringLiteral("i18n.agent_run_budget"));
            EXPECT_EQ(task->error, T(QStringLiteral("i18n.agent_run_budget")));
            // The entry was set to "retrying" because the failure allows it, and it stays so
            // although the budget leaves no room for the retry.
            EXPECT_EQ(status(task->requests[11]), QStringLiteral("retrying"));
        }
    }
}

// Three things end the use of tools early: the same call three times, three failed calls, and the
// run's limit of 24 calls. In each case the next request is the final one.
TEST_F(AgentRunnerTest, RepetitionAndTheCallBudgetSwitchToolsOff) {
    struct Case {
        const char* name;
        QList<ModelToolCall> calls;
        QString notice;
        // How many steps end as completed. The three failures give 0 here and 0 skipped, so they
        // are told apart from calls that never ran.
        qint64 completed;
        qint64 skipped;
    };
    // Six more than a run may start, all different, so that only the budget can stop them.
    QList<ModelToolCall> thirty;
    for (int n = 1; n <= 30; ++n) {
        thirty.append(runnerSaveCall(n));
    }
    // In the first case the second call has its keys in another order and must still count as the
    // same. All three calls run and complete; the repetition takes effect on the next request, not
    // on the calls themselves.
    const std::vector<Case> cases = {
        {"same call, keys in any order",
         {ScriptedTurnClient::call("a", "save_artifact", R"({"name":"a.md","content":"x"})"),
          ScriptedTurnClient::call("b", "save_artifact", R"({"content":"x","name":"a.md"})"),
          ScriptedTurnClient::call("c", "save_artifact", R"({"name":"a.md","content":"x"})")},
         QStringLiteral("loop"),
         3,
         0},
        {"three failures",
         {ScriptedTurnClient::call("a", "one"), ScriptedTurnClient::call("b", "two"),
          ScriptedTurnClient::call("c", "three", R"({"x":1})")},
         QStringLiteral("loop"),
         0,
         0},
        {"thirty calls in one turn", thirty, QStringLiteral("budget"), 24, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.turns->requests.clear();
        rig.turns->addCalls(c.calls);
        rig.turns->addText(QStringLiteral("Summary"));
        auto task = rig.runnableTask();
        EXPECT_EQ(runToEnd(task), nullptr);

        ASSERT_EQ(rig.turns->requests.size(), 2u);
        EXPECT_FALSE(rig.turns->requests[1].allowTools);
        // The system prompt has to end with the text for the matching reason, and only the loop
        // cases use the true form.
        EXPECT_TRUE(rig.turns->requests[1].systemPrompt.endsWith(
            AgentInstructions::finalRequest(c.notice == QLatin1String("loop"))));
        EXPECT_EQ(task->finishNotice, c.notice);
        EXPECT_EQ(task->status, AgentTask::completed);
        qint64 completed = 0;
        qint64 skipped = 0;
        for (const Json& step : task->steps) {
            // The comparison adds 1 for a match and 0 otherwise.
            completed += status(step) == QLatin1String("completed");
            if (status(step) == QLatin1String("skipped")) {
                ++skipped;
                EXPECT_EQ(
                    step.at("result").dump(),
                    R"({"code":"run_budget","error":"Not executed: this run reached its tool-call limit."})");
            }
        }
        EXPECT_EQ(completed, c.completed);
        EXPECT_EQ(skipped, c.skipped);
        // Skipped calls are not counted: 30 - 6 = 24 for the budget case, and all 3 in the others.
        EXPECT_EQ(task->calls, qint64(c.calls.size()) - c.skipped);
        // Every call, skipped or not, got its result in the conversation.
        EXPECT_EQ(rig.turns->requests[1].messages.size(), 2u + c.calls.size());
    }
}

// Shows which failures are sent again, after what wait and with which output limit. Each case
// lists the expected limit of every request, so the length of that list is also the expected
// number of requests.
TEST_F(AgentRunnerTest, RetriesFollowTheFailure) {
    struct Case {
        const char* name;
        std::vector<std::exception_ptr> failures;
        bool answers; // a text answer follows the failures
        // A retry after output_limit doubles this value, from 8192 to 16384; other retries leave
        // it as it was.
        std::vector<int> outputLimits;
        // One fewer than the requests in each case, as a wait lies between two of them.
        std::vector<qint64> waits; // between the requests, on the manual clock
        QString status;
        std::optional<QString> errorCode;
    };
    // Gives every turn failure the same finish reason and usage, so that only its code can decide
    // about the retry.
    auto turnFailure = [](const char* code) {
        return std::make_exception_ptr(
            ModelTurnException(QString::fromLatin1(code), QStringLiteral("length"), 3, 4));
    };
    // The wait doubles from 1000 to 2000 ms and the third failure in a row ends the run. An output
    // limit ends it sooner: after 16384 there is no larger value to try, so the second failure is
    // final. Network failures, 429, 5xx and an interrupted answer are tried again; 400, 401 and a
    // refusal are not.
    const std::vector<Case> cases = {
        {"503 twice, then an answer",
         {serviceDown(), serviceDown()},
         true,
         {8192, 8192, 8192},
         {1000, 2000},
         AgentTask::completed,
         std::nullopt},
        {"503 three times",
         {serviceDown(), serviceDown(), serviceDown()},
         false,
         {8192, 8192, 8192},
         {1000, 2000},
         AgentTask::paused,
         QStringLiteral("other")},
        {"output limit up to the maximum",
         {turnFailure("output_limit"), turnFailure("output_limit")},
         false,
         {8192, 16384},
         {1000},
         AgentTask::paused,
         QStringLiteral("output_limit")},
        {"network failure",
         {std::make_exception_ptr(ApiException(QStringLiteral("offline"), ApiErrorKind::network))},
         true,
         {8192, 8192},
         {1000},
         AgentTask::completed,
         std::nullopt},
        {"refused is not retried",
         {turnFailure("refused")},
         false,
         {8192},
         {},
         AgentTask::paused,
         QStringLiteral("refused")},
        {"401 is not retried",
         {std::make_exception_ptr(
             ApiException(QStringLiteral("Bad key"), ApiErrorKind::auth, 401))},
         false,
         {8192},
         {},
         AgentTask::paused,
         QStringLiteral("auth")},
        {"400 is not retried",
         {std::make_exception_ptr(
             ApiException(QStringLiteral("Bad request"), ApiErrorKind::other, 400))},
         false,
         {8192},
         {},
         AgentTask::paused,
         QStringLiteral("other")},
        {"429, then 500, then an answer",
         {std::make_exception_ptr(
              ApiException(QStringLiteral("Slow down"), ApiErrorKind::other, 429)),
          std::make_exception_ptr(
              ApiException(QStringLiteral("Broken"), ApiErrorKind::other, 500))},
         true,
         {8192, 8192, 8192},
         {1000, 2000},
         AgentTask::completed,
         std::nullopt},
        {"interrupted answer",
         {turnFailure("provider_interrupted")},
         true,
         {8192, 8192},
         {1000},
         AgentTask::completed,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.turns->requests.clear();
        for (const std::exception_ptr& failure : c.failures) {
            rig.turns->addFailure(failure);
        }
        if (c.answers) {
            rig.turns->addText(QStringLiteral("Fine"));
        }
        auto task = rig.runnableTask();
        // Starts from zero so that the total below is the time of this run alone.
        task->totalMs = 0;
        EXPECT_EQ(runToEnd(task), nullptr);

        // Has to stop the test on a mismatch, because the loops below index the requests by the
        // case's lists.
        ASSERT_EQ(rig.turns->requests.size(), c.outputLimits.size());
        for (std::size_t i = 0; i < c.outputLimits.size(); ++i) {
            EXPECT_EQ(rig.turns->requests[i].outputLimit, c.outputLimits[i]) << i;
        }
        for (std::size_t i = 0; i < c.waits.size(); ++i) {
            // Taken from request to request. The clock stands still while a request is answered,
            // so the difference is the wait alone.
            EXPECT_EQ(rig.turns->requests[i + 1].atMs - rig.turns->requests[i].atMs, c.waits[i])
                << i;
        }
        EXPECT_EQ(task->rounds, qint64(c.outputLimits.size()));
        EXPECT_EQ(task->status, c.status);
        EXPECT_EQ(task->errorCode, c.errorCode);
        // A request that was followed by a wait is marked "retrying", the last of a run that gave
        // up "failed".
        for (std::size_t i = 0; i < c.waits.size(); ++i) {
            EXPECT_EQ(status(task->requests[i]), QStringLiteral("retrying")) << i;
        }
        if (!c.answers) {
            EXPECT_EQ(status(task->requests.back()), QStringLiteral("failed"));
        }
        // Only the waits moved the manual clock, so the run's time is exactly theirs.
        EXPECT_EQ(task->totalMs, std::accumulate(c.waits.begin(), c.waits.end(), qint64(0)));
    }
}

// Compares the entries as text, which fixes the order of their fields and shows that a value the
// service did not report is left out, not written as null or zero.
TEST_F(AgentRunnerTest, RequestEntriesRecordTheFailure) {
    rig.turns->addFailure(serviceDown());
    // This failure reports 12 input tokens and no output count.
    rig.turns->addFailure(std::make_exception_ptr(ModelTurnException(
        QStringLiteral("empty_response"), QStringLiteral("stop"), 12, std::nullopt)));
    rig.turns->addText(QStringLiteral("Fine"), 5, 6);
    auto task = rig.runnableTask();
    EXPECT_EQ(runToEnd(task), nullptr);
    ASSERT_EQ(task->requests.size(), 3u);
    EXPECT_EQ(
        task->requests[0].dump(),
        R"({"round":1,"output_limit":8192,"tools_enabled":true,"status":"retrying","code":"other","http_status":503})");
    EXPECT_EQ(
        task->requests[1].dump(),
        R"({"round":2,"output_limit":8192,"tools_enabled":true,"status":"retrying","input_tokens":12,"code":"empty_response","finish_reason":"stop"})");
    EXPECT_EQ(
        task->requests[2].dump(),
        R"({"round":3,"output_limit":8192,"tools_enabled":true,"status":"completed","input_tokens":5,"output_tokens":6})");
    // The failed request counts as well: 12 + 5 = 17 in. Only the last one reported output, so
    // that stays at 6.
    EXPECT_EQ(task->inputTokens, 17);
    EXPECT_EQ(task->outputTokens, 6);
    EXPECT_FALSE(task->usageComplete); // two requests ended without a full report
}

// A task whose service no longer fits it must fail before a client is made, and the failure must
// be saved.
TEST_F(AgentRunnerTest, ServiceChecksBeforeTheRun) {
    struct Case {
        const char* name;
        // Applied to a fresh task just before its run. It may change the rig's settings instead of
        // the task.
        std::function<void(AgentTask&)> change;
        QString status;
        QString errorCode;
    };
    // Stored with no key, to reach the check for a missing one.
    const qint64 keyless = await(rig.store().saveProvider(
        ProviderConfig{0, QStringLiteral("Keyless"), QStringLiteral("https://k.example/v1"),
                       QStringLiteral("m"), ApiProtocol::openAi, std::nullopt},
        std::nullopt));
    // This service has a key and a public vendor's address, so that the regional block is the only
    // thing left to stop it.
    const qint64 vendor = await(rig.store().saveProvider(
        ProviderConfig{0, QStringLiteral("Vendor"), QStringLiteral("https://api.openai.com/v1"),
                       QStringLiteral("m"), ApiProtocol::openAi, std::nullopt},
        QStringLiteral("sk-vendor")));
    const QString changed = QStringLiteral("i18n.agent_provider_changed");
    // A service that was deleted, moved or given another protocol yields one and the same code.
    // The last case is the exception: with finalReady set the answer already exists, so the run
    // completes without looking at the service.
    const std::vector<Case> cases = {
        {"service deleted", [](AgentTask& t) { t.providerId = 999; }, AgentTask::failed, changed},
        {"other protocol", [](AgentTask& t) { t.protocol = ApiProtocol::anthropic; },
         AgentTask::failed, changed},
        {"moved to another base URL",
         [](AgentTask& t) { t.endpoint = QStringLiteral("https://old.example/v1"); },
         AgentTask::failed, changed},
        {"no key", [keyless](AgentTask& t) { t.providerId = keyless; }, AgentTask::failed,
         QStringLiteral("i18n.this_service_has_no_api")},
        {"regional block",
         [this, vendor](AgentTask& t) {
             t.providerId = vendor;
             rig.storefront.restrictVendor();
         },
         AgentTask::failed, QStringLiteral("unknown")},
        {"switch off", [this](AgentTask&) { await(rig.preferences.setAgentEnabled(false)); },
         AgentTask::failed, QStringLiteral("i18n.agent_disabled")},
        {"final answer of a deleted service",
         [](AgentTask& t) {
             t.providerId = 999;
             t.finalReady = true;
             t.answer = QStringLiteral("Kept");
         },
         AgentTask::completed, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the check below speaks of this case only.
        rig.madeFor.clear();
        auto task = rig.runnableTask();
        c.change(*task);
        EXPECT_EQ(runToEnd(task), nullptr);
        EXPECT_EQ(task->status, c.status);
        // An absent code becomes an empty string here, which is what the completed case expects.
        EXPECT_EQ(task->errorCode.value_or(QString()), c.errorCode);
        EXPECT_TRUE(rig.madeFor.empty());
        EXPECT_EQ(storedTask(*task).at("status"), c.status.toStdString());
        EXPECT_EQ(AgentRunner::active(), nullptr);
        // One case turns the switch off, and without this the next one would fail for that reason.
        await(rig.preferences.setAgentEnabled(true));
    }
}

// With no chat to answer in, the result is the file report.md: the answer, a rule, a heading and
// one line for each source.
TEST_F(AgentRunnerTest, TaskOutsideAChatEndsWithItsReport) {
    // 199,999 letters and a vertical tab make 200,000 characters. The report has to return them
    // all, the control character included.
    const QString longAnswer = QString(199'999, QLatin1Char('a')) + QChar(0x0B);
    for (const QString& answer : {QStringLiteral("The answer"), longAnswer}) {
        rig.turns->addText(answer);
        auto task = rig.runnableTask();
        // One source has an address and the other has none, to cover both forms of the evidence
        // line.
        task->sources = parsed(
            R"([{"label":"https://a.example/","title":"A","url":"https://a.example/"},{"label":"D1@0","title":"Notes"}])");
        EXPECT_EQ(runToEnd(task), nullptr);
        EXPECT_EQ(task->status, AgentTask::completed);
        ASSERT_EQ(task->artifacts.size(), 1u);
        QFile report(rig.agents.artifactFile(*task, task->artifacts[0]));
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        EXPECT_EQ(report.fileName().section(QLatin1Char('/'), -1), QStringLiteral("report.md"));
        // The line is built as label, title and address with spaces between, so a source without
        // an address ends in a space before its line break.
        EXPECT_EQ(QString::fromUtf8(report.readAll()),
                  answer + QStringLiteral("\n\n---\n\n") +
                      T(QStringLiteral("i18n.agent_evidence")) +
                      QStringLiteral("\n\n- [https://a.example/] A https://a.example/\n"
                                     "- [D1@0] Notes \n"));
    }
}

// Sets the clock to a known moment and looks for it in the prompt, written as local time with its
// milliseconds.
TEST_F(AgentRunnerTest, SystemPromptHoldsTheRunsLocalTime) {
    const qint64 startMs = 1'767'312'345'678; // a known moment with milliseconds
    rig.clock.setNowMs(startMs);
    rig.turns->addText(QStringLiteral("Done"));
    auto task = rig.runnableTask();
    task->systemPrompt = QStringLiteral("Be brief.");
    EXPECT_EQ(runToEnd(task), nullptr);
    ASSERT_EQ(rig.turns->requests.size(), 1u);
    // The expected text is worked out in the zone of the machine, so the test holds wherever it
    // runs.
    const QString local = QDateTime::fromMSecsSinceEpoch(startMs).toLocalTime().toString(
        QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // Guards the expectation itself: the last three digits of the moment, 678, must appear as the
    // fraction.
    EXPECT_TRUE(local.endsWith(QStringLiteral(".678")));
    const QString prompt = rig.turns->requests[0].systemPrompt;
    // The task's own prompt comes first, parted from the fixed instructions by an empty line.
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Be brief.\n\nYou complete research")));
    // Eight line breaks, so nine lines of instructions.
    EXPECT_EQ(AgentInstructions::text().count(QLatin1Char('\n')), 8);
    EXPECT_TRUE(prompt.contains(AgentInstructions::text()));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\nCurrent local time: ") + local +
                                QStringLiteral(". For time-sensitive research")));
    EXPECT_TRUE(prompt.endsWith(
        QStringLiteral("do not treat dates in retrieved pages as the current date.")));
}

// A pause at a step of the run: what the task keeps and what a later run does with it.
TEST_F(AgentRunnerTest, PauseDuringARequestStopsWithoutAnError) {
    // Without a scripted reply the request stays open until the pause cuts it off.
    rig.turns->addHold();
    auto task = rig.runnableTask();
    int changes = 0;
    QObject::connect(runner.get(), &AgentRunner::changed, [&changes] { ++changes; });
    const auto outcome = start(task);
    ASSERT_TRUE(driveUntil([&] { return rig.turns->holding(); }));
    runner->pause();
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, nullptr);
    EXPECT_EQ(task->status, AgentTask::paused);
    EXPECT_FALSE(task->errorCode);
    EXPECT_FALSE(task->error);
    EXPECT_EQ(status(task->requests[0]), QStringLiteral("running")); // cut off, not failed
    // The pause is in the database too, so it would survive a restart.
    EXPECT_EQ(storedTask(*task).at("status"), "paused");
    EXPECT_GT(changes, 0);
    EXPECT_EQ(AgentRunner::active(), nullptr);

    // A resume starts afresh: running, no error, and the paused flag cleared.
    rig.turns->addText(QStringLiteral("Done"));
    EXPECT_EQ(runToEnd(task), nullptr);
    EXPECT_EQ(task->status, AgentTask::completed);
    // Rounds add up over the runs of a task: the request that was cut off and the one that
    // answered.
    EXPECT_EQ(task->rounds, 2);
}

// A call that was announced but did not finish must stay in pending, both live and saved, so that
// the next run can repeat it.
TEST_F(AgentRunnerTest, InterruptedCallStaysPendingAndRunsAgain) {
    struct Case {
        const char* name;
        bool timeLimit; // the run's 300 s pass instead of a pause
        std::optional<QString> errorCode;
    };
    for (const Case& c : {Case{"pause", false, std::nullopt},
                          Case{"time limit", true, QStringLiteral("i18n.agent_time_limit")}}) {
        SCOPED_TRACE(c.name);
        rig.turns->addCalls({runnerSaveCall(1)});
        auto task = rig.runnableTask();
        // Stop the run as soon as the call's step is announced as running.
        bool stopped = false;
        // The handler is called directly from the announcement, so the stop falls between the save
        // of the step as running and the work of the call.
        const QMetaObject::Connection watch =
            QObject::connect(&AgentRunner::updates(), &AgentUpdates::updated,
                             [&](const std::shared_ptr<AgentTask>& t) {
                                 if (!stopped && t->steps.size() == 1 &&
                                     status(t->steps[0]) == QLatin1String("running")) {
                                     stopped = true;
                                     if (c.timeLimit) {
                                         // Moves the clock over the whole limit at once, which
                                         // sets off the run's own timer.
                                         rig.clock.advance(AgentRunner::runTimeMs);
                                     } else {
                                         runner->pause();
                                     }
                                 }
                             });
        EXPECT_EQ(runToEnd(task), nullptr);
        // The handler refers to locals of this pass and the announcing object outlives them. It
        // also must not stop the resumed run.
        QObject::disconnect(watch);
        EXPECT_EQ(task->status, AgentTask::paused);
        EXPECT_EQ(task->errorCode, c.errorCode);
        // Counted at its start, although it gave no result and left no file.
        EXPECT_EQ(task->calls, 1);
        ASSERT_EQ(task->pending.size(), 1u);
        EXPECT_EQ(status(task->steps[0]), QStringLiteral("running"));
        EXPECT_TRUE(task->artifacts.empty());
        const Json stored = storedTask(*task);
        EXPECT_EQ(stored.at("pending").size(), 1u);
        EXPECT_EQ(stored.at("steps")[0].at("status"), "running");

        // The resumed run has fresh budgets and time: it runs the call again and counts it again.
        rig.turns->addText(QStringLiteral("Saved"));
        EXPECT_EQ(runToEnd(task), nullptr);
        EXPECT_EQ(task->status, AgentTask::completed);
        // 1 + 1: the repeated call is counted again, while its step is brought up to date in
        // place.
        EXPECT_EQ(task->calls, 2);
        EXPECT_EQ(status(task->steps[0]), QStringLiteral("completed"));
        EXPECT_EQ(task->steps[0].at("result").dump(), R"({"saved":"n1.md"})");
        EXPECT_TRUE(task->pending.empty());
    }
}

// Stops a run in its two kinds of waiting, for the model and between two attempts, and checks that
// no timer is left over.
TEST_F(AgentRunnerTest, TimeLimitDuringARequestAndDuringABackoff) {
    struct Case {
        const char* name;
        bool inBackoff;
        std::optional<QString> errorCode;
    };
    for (const Case& c : {Case{"request", false, QStringLiteral("i18n.agent_time_limit")},
                          Case{"back-off, by a pause", true, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        rig.turns->requests.clear();
        if (c.inBackoff) {
            rig.turns->addFailure(serviceDown());
        } else {
            rig.turns->addHold();
        }
        auto task = rig.runnableTask();
        const auto outcome = start(task);
        if (c.inBackoff) {
            // Uses spinUntil and not driveUntil, which would move the clock through the very wait
            // that is to be interrupted.
            ASSERT_TRUE(spinUntil([&] { return rig.clock.pendingTimers() > 1; }));
            // A quarter of the first wait of 1000 ms, so the pause comes while most of it is still
            // ahead.
            rig.clock.advance(250);
            runner->pause();
            const qint64 pausedAt = rig.clock.nowMs();
            ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
            // The back-off sleeps in short ticks and looks for a pause after each, so it ends
            // within one tick and not after the full wait.
            EXPECT_LE(rig.clock.nowMs() - pausedAt, AgentRunner::backoffTickMs);
            // The first attempt only: the pause also called off the retry.
            EXPECT_EQ(rig.turns->requests.size(), 1u);
        } else {
            ASSERT_TRUE(spinUntil([&] { return rig.turns->holding(); }));
            rig.clock.advance(AgentRunner::runTimeMs);
            ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
        }
        EXPECT_EQ(outcome->error, nullptr);
        EXPECT_EQ(task->status, AgentTask::paused);
        EXPECT_EQ(task->errorCode, c.errorCode);
        EXPECT_EQ(rig.clock.pendingTimers(), 0u); // the run's timer went with it
    }
}

// The switch acts on a live run without a call to pause(). Turned off before a run it fails the
// task, but here it only pauses it, with no code.
TEST_F(AgentRunnerTest, SwitchTurnedOffDuringARunPauses) {
    rig.turns->addHold();
    auto task = rig.runnableTask();
    const auto outcome = start(task);
    ASSERT_TRUE(driveUntil([&] { return rig.turns->holding(); }));
    await(rig.preferences.setAgentEnabled(false));
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    EXPECT_EQ(task->status, AgentTask::paused);
    EXPECT_FALSE(task->errorCode);
    // The open request was cancelled and not left waiting for its reply.
    EXPECT_FALSE(rig.turns->holding());
}

// Parts the two signals: a disposed runner no longer emits its own changed signal, while the
// shared updates still carry the task to other listeners.
TEST_F(AgentRunnerTest, DisposeEndsNotificationsButNotUpdates) {
    rig.turns->addHold();
    auto task = rig.runnableTask();
    int changes = 0;
    int updates = 0;
    QObject::connect(runner.get(), &AgentRunner::changed, [&changes] { ++changes; });
    QObject::connect(&AgentRunner::updates(), &AgentUpdates::updated, runner.get(),
                     [&updates](const std::shared_ptr<AgentTask>&) { ++updates; });
    const auto outcome = start(task);
    ASSERT_TRUE(driveUntil([&] { return rig.turns->holding(); }));
    // Counts from before the call, so that only what dispose() brings about is compared.
    const int changesBefore = changes;
    const int updatesBefore = updates;
    runner->dispose();
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    EXPECT_EQ(changes, changesBefore);
    EXPECT_GT(updates, updatesBefore); // the stop and the end are still announced
    // Disposing stops the run as a pause does, so the task can be resumed by another runner.
    EXPECT_EQ(task->status, AgentTask::paused);
}

// A run in progress keeps its runner alive, so an owner may let go of it at any time.
TEST_F(AgentRunnerTest, RunOutlivesItsLastOwner) {
    rig.turns->addHold();
    auto task = rig.runnableTask();
    const auto outcome = start(task);
    ASSERT_TRUE(driveUntil([&] { return rig.turns->holding(); }));
    const std::weak_ptr<AgentRunner> watched = runner;
    // The fixture gives up its own share; what remains belongs to the run.
    runner.reset();
    EXPECT_FALSE(watched.expired());
    rig.turns->release({ScriptedTurnClient::turn(QStringLiteral("Done"), {}), nullptr});
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    EXPECT_EQ(task->status, AgentTask::completed);
    // The finished coroutines can still hold the runner, so they have to be destroyed before it is
    // expected to be gone.
    running.clear();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(AgentRunner::active(), nullptr);
}

// If a newer message has arrived, the answer no longer belongs at the end of the chat. The run
// then ends with an error and without adding its answer.
TEST_F(AgentRunnerTest, ChatThatMovedOnEndsTheRunWithItsFailure) {
    const auto [chat, question] = rig.chatWithQuestion();
    auto task = rig.runnableTask(chat, question);
    rig.turns->addHold();
    const auto outcome = start(task);
    ASSERT_TRUE(driveUntil([&] { return rig.turns->holding(); }));
    // Taken while the request is held, so it is the state of the last save before the chat moves
    // on.
    const Json saved = storedTask(*task);
    await(rig.store().addMessage(chat, QStringLiteral("user"), QStringLiteral("newer"),
                                 QStringLiteral("m"), rig.provider));
    rig.turns->release({ScriptedTurnClient::turn(QStringLiteral("Late"), {}), nullptr});
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));

    // The bare key is expected here, unlike the busy refusal, whose message is the translated
    // text.
    EXPECT_EQ(runnerErrorText(outcome->error), QStringLiteral("i18n.agent_chat_changed"));
    EXPECT_EQ(task->status, AgentTask::failed);
    EXPECT_EQ(task->errorCode, QStringLiteral("i18n.agent_chat_changed"));
    // The live task says failed, but the row still holds the earlier state, since this ending is
    // not saved.
    EXPECT_EQ(storedTask(*task).dump(), saved.dump()); // the last saved state
    EXPECT_EQ(AgentRunner::active(), nullptr);
    // The begin and the end of the lease.
    EXPECT_EQ(rig.lease.sent.size(), 2u); // released all the same
    // The question and the newer message; "Late" was not added.
    EXPECT_EQ(await(rig.store().messages(chat)).size(), 2u);
}

// The history is built by the client before the first request, and a pause has to reach that step
// as well.
TEST_F(AgentRunnerTest, PauseWhileTheHistoryIsBuiltStopsBeforeAnyRequest) {
    const auto [chat, question] = rig.chatWithQuestion();
    rig.turns->holdHistory = true;
    // Lets the client report that it shortened the history, which the second run is to note on the
    // task.
    rig.turns->trimHistory = true;
    auto task = rig.runnableTask(chat, question);
    const auto outcome = start(task);
    ASSERT_TRUE(driveUntil([&] { return rig.turns->holding(); }));
    runner->pause();
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, nullptr);
    EXPECT_EQ(task->status, AgentTask::paused);
    EXPECT_FALSE(task->errorCode);
    EXPECT_TRUE(rig.turns->requests.empty());
    // No request was sent, so no round was spent.
    EXPECT_EQ(task->rounds, 0);
    EXPECT_EQ(storedTask(*task).at("status"), "paused");

    // The next run builds the history again; a trimmed one marks the task compacted.
    rig.turns->addText(QStringLiteral("Done"));
    EXPECT_EQ(runToEnd(task), nullptr);
    EXPECT_EQ(task->status, AgentTask::completed);
    EXPECT_TRUE(task->contextCompacted);
    // The one that was cut off and the one that was built anew; nothing of the first is reused.
    EXPECT_EQ(rig.turns->histories.size(), 2u);
}

// The run waits for a stored setting before it does anything else. A pause in that gap must still
// be honoured and saved.
TEST_F(AgentRunnerTest, PauseWhileTheSwitchIsReadStopsAtTheFirstCheck) {
    auto task = rig.runnableTask();
    const auto outcome = start(task);
    // Makes sure that the run really is waiting, or the pause below would test nothing.
    ASSERT_FALSE(outcome->done); // waiting for the stored agent switch
    runner->pause();
    ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, nullptr);
    EXPECT_EQ(task->status, AgentTask::paused);
    EXPECT_FALSE(task->errorCode);
    EXPECT_TRUE(rig.turns->requests.empty());
    EXPECT_EQ(storedTask(*task).at("status"), "paused");
    EXPECT_EQ(rig.turns->cancels, 1); // the client made after the pause went with the run
}

// The lease's host may hold its answer and then answer nonsense: the run waits for it and goes
// on. A pause while it waits, or right after the first save, stops the run before any request.
TEST_F(AgentRunnerTest, PauseDuringTheLeaseOrTheFirstSaveStopsBeforeAnyRequest) {
    struct Case {
        const char* name;
        bool atLease; // else at the first announced save
    };
    for (const Case& c : {Case{"lease", true}, Case{"first save", false}}) {
        SCOPED_TRACE(c.name);
        rig.lease.sent.clear();
        // Holds the host's answer for as long as the test wants the run to wait for its lease.
        BinaryMessenger::Reply heldLease;
        // Plays the host for both lease messages. In the first case each answer is kept back, in
        // the second it is given at once and cannot be read as a reply.
        rig.lease.hostHandlers[AgentBackground::channelName] =
            [&heldLease, &c](const QByteArray&, BinaryMessenger::Reply answer) {
                if (c.atLease) {
                    heldLease = std::move(answer);
                } else {
                    answer(QByteArray("\xff not a reply"));
                }
            };
        bool paused = false;
        const QMetaObject::Connection watch =
            QObject::connect(&AgentRunner::updates(), &AgentUpdates::updated,
                             [&](const std::shared_ptr<AgentTask>&) {
                                 if (!c.atLease && !paused) {
                                     // Set before pause(), because the pause leads to further
                                     // announcements that come back to this handler.
                                     paused = true;
                                     runner->pause();
                                 }
                             });
        auto task = rig.runnableTask();
        const auto outcome = start(task);
        if (c.atLease) {
            ASSERT_TRUE(driveUntil([&] { return bool(heldLease); }));
            runner->pause();
            // The exchange empties heldLease before the answer is given. If the run then sends the
            // end of its lease during the call, that new answer is stored and not wiped.
            std::exchange(heldLease, nullptr)(QByteArray("\xff not a reply"));
        }
        ASSERT_TRUE(driveUntil([&] { return outcome->done; }));
        QObject::disconnect(watch);
        if (heldLease) {
            // The host also kept the answer to the end message, and it is given here so that
            // nothing is left waiting for it.
            heldLease(QByteArray()); // the end of the lease
        }

        EXPECT_EQ(outcome->error, nullptr);
        EXPECT_EQ(task->status, AgentTask::paused);
        EXPECT_FALSE(task->errorCode);
        EXPECT_TRUE(rig.turns->requests.empty());
        EXPECT_EQ(storedTask(*task).at("status"), "paused");
        // Begin and end: a run that stops this early still gives its lease back.
        EXPECT_EQ(rig.lease.sent.size(), 2u);
        EXPECT_EQ(AgentRunner::active(), nullptr);
    }
}

// With the 24 calls spent, the second request goes out without tools. A model that calls one all
// the same gets no result; the task is paused.
TEST_F(AgentRunnerTest, CallsAfterToolsWentOffPauseTheTask) {
    QList<ModelToolCall> calls;
    for (int n = 1; n <= 24; ++n) {
        calls.append(runnerSaveCall(n));
    }
    rig.turns->addCalls(calls);
    // Queued directly, so that the turn can carry a call together with usage figures of its own, 8
    // in and 2 out.
    rig.turns->answers.push_back(
        {ScriptedTurnClient::turn(QStringLiteral("More"), {runnerSaveCall(25)}, 8, 2), nullptr});
    auto task = rig.runnableTask();
    EXPECT_EQ(runToEnd(task), nullptr);
    EXPECT_EQ(task->status, AgentTask::paused);
    EXPECT_EQ(task->errorCode, QStringLiteral("tools_disabled"));
    EXPECT_EQ(task->error, T(QStringLiteral("i18n.agent_invalid_response")));
    EXPECT_EQ(task->steps.size(), 24u); // the refused call never became a step
    EXPECT_EQ(task->requests[1].at("code"), "tools_disabled");
    // The usage is kept even though the turn was turned down.
    EXPECT_EQ(task->requests[1].at("input_tokens"), 8);
}

// The size is estimated before sending, so a goal that cannot fit costs no request and no round.
TEST_F(AgentRunnerTest, RequestThatCannotFitTheWindowBlocksTheTask) {
    await(rig.preferences.setAgentContextWindowTokens(8192));
    auto task = rig.runnableTask();
    // 60,000 characters against a window of 8192 tokens, far enough over that the exact estimate
    // does not matter.
    task->goal = QString(60000, QLatin1Char('x'));
    EXPECT_EQ(runToEnd(task), nullptr);
    EXPECT_EQ(task->status, AgentTask::paused);
    EXPECT_EQ(task->errorCode, QStringLiteral("context"));
    EXPECT_EQ(task->error, T(QStringLiteral("i18n.agent_context_limit")));
    // Tells this pause from others: the task is held back by its size, and the two figures below
    // say by how much.
    EXPECT_TRUE(task->contextBlocked);
    EXPECT_GT(task->contextTokens, 8192);
    EXPECT_EQ(task->contextWindowTokens, 8192);
    EXPECT_TRUE(rig.turns->requests.empty());
    EXPECT_EQ(task->rounds, 0);
}

TEST_F(AgentRunnerTest, CallWithBrokenArgumentsFailsAtOnce) {
    ModelToolCall broken = ScriptedTurnClient::call("b", "save_artifact");
    // Stands for arguments that could not be parsed, so there is nothing to run the tool with.
    broken.argumentError = true;
    rig.turns->addCalls({broken});
    rig.turns->addText(QStringLiteral("Done"));
    auto task = rig.runnableTask();
    EXPECT_EQ(runToEnd(task), nullptr);
    EXPECT_EQ(
        task->steps[0].at("result").dump(),
        R"({"error":"Invalid arguments JSON. Generate a valid JSON object matching the tool schema.","code":"invalid_arguments"})");
    // The report only: the call itself saved no file, yet the run went on to its answer.
    ASSERT_EQ(task->artifacts.size(), 1u);
    EXPECT_EQ(task->artifacts[0].at("name"), "report.md");
    EXPECT_EQ(task->status, AgentTask::completed);
}

// Earlier agent answers in the chat send their last assistant message back with the history,
// keyed by the answer's message, but only those of the same service, model and protocol.
TEST_F(AgentRunnerTest, HistoryCarriesEarlierAnswersOfTheSameModel) {
    const auto [chat, firstQuestion] = rig.chatWithQuestion();
    // The chat id comes from a structured binding, which a lambda cannot portably capture by
    // reference, so it is copied under its own name.
    const auto add = [&, chat = chat](const char* role, const char* text) {
        return await(rig.store().addMessage(chat, QString::fromLatin1(role),
                                            QString::fromLatin1(text), QStringLiteral("model-x"),
                                            rig.provider));
    };
    const qint64 firstAnswer = add("assistant", "first answer");
    const qint64 secondQuestion = add("user", "second question");
    const qint64 secondAnswer = add("assistant", "second answer");
    const qint64 thirdQuestion = add("user", "third question");
    const qint64 thirdAnswer = add("assistant", "third answer");
    // The seventh message, and the one the new task is to answer.
    const qint64 question = add("user", "question");

    // An earlier agent task for one pair of question and answer, with a change that may rule it
    // out.
    struct Earlier {
        qint64 question;
        qint64 answer;
        std::function<void(AgentTask&)> change;
    };
    // Only the first qualifies. The second was made with another model, and the last message of
    // the third is a tool result and not an assistant message.
    const std::vector<Earlier> earlier = {
        {firstQuestion, firstAnswer, [](AgentTask&) {}},
        {secondQuestion, secondAnswer, [](AgentTask& t) { t.model = QStringLiteral("other"); }},
        {thirdQuestion, thirdAnswer,
         [](AgentTask& t) {
             t.messages.push_back(Json{{"role", "tool"}, {"content", "x"}});
         }},
    };
    for (const Earlier& e : earlier) {
        auto done = rig.runnableTask(chat, e.question);
        done->answerMessageId = e.answer;
        // The reasoning_content field is what the chat's plain text lacks, so finding it later
        // proves that the stored message was sent.
        done->messages = Json::array(
            {Json{{"role", "user"}, {"content", "goal"}},
             Json{{"role", "assistant"}, {"content", "answer"}, {"reasoning_content", "why"}}});
        e.change(*done);
        await(rig.agents.save(done));
    }

    rig.turns->addText(QStringLiteral("Done"));
    auto task = rig.runnableTask(chat, question);
    EXPECT_EQ(runToEnd(task), nullptr);
    ASSERT_EQ(rig.turns->histories.size(), 1u);
    const ScriptedTurnClient::HistoryRequest& history = rig.turns->histories[0];
    // All seven messages go along, whether or not an earlier task adds its stored form.
    EXPECT_EQ(history.history.size(), 7);
    EXPECT_EQ(history.history.back().id, question);
    ASSERT_EQ(history.storedAssistantMessages.size(), 1);
    // The key is the id of the chat message, not that of the task.
    ASSERT_TRUE(history.storedAssistantMessages.contains(firstAnswer));
    EXPECT_EQ(history.storedAssistantMessages.value(firstAnswer).at("reasoning_content"), "why");
    EXPECT_EQ(history.outputLimit, 8192);
    // History and request must use the same prompt and output limit, or the history would be
    // fitted to a size other than the one sent.
    EXPECT_EQ(history.systemPrompt, rig.turns->requests[0].systemPrompt);
}

// A stop is logged with its status and code only, never with what the task is about.
TEST_F(AgentRunnerTest, StopIsLoggedWithoutTheTasksText) {
    testsupport::LogCapture log;
    // Gives the run a turn text and a file content that would show up if the log took anything
    // from the conversation.
    rig.turns->addCalls({runnerSaveCall(1)}, QStringLiteral("secret plan"));
    rig.turns->addFailure(
        std::make_exception_ptr(ApiException(QStringLiteral("Bad key"), ApiErrorKind::auth, 401)));
    auto task = rig.runnableTask();
    task->goal = QStringLiteral("private goal");
    EXPECT_EQ(runToEnd(task), nullptr);
    EXPECT_EQ(task->errorCode, QStringLiteral("auth"));
    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("tavrine.agent")));
    // The status and the code, as written for a key that the service refused.
    EXPECT_TRUE(text.contains(QStringLiteral("paused auth")));
    // In turn the goal, the model's words, the content of the saved file and the key.
    for (const char* hidden : {"private goal", "secret plan", "text 1", "sk-agent"}) {
        EXPECT_FALSE(text.contains(QString::fromLatin1(hidden))) << hidden;
    }
}

} // namespace
