/*
 * Checks the start-up sequence and the reporting of its failures. Steps are named coroutines run
 * one after another; an exception in one ends the sequence and comes out as a StartupFailure that
 * knows the step's name. The reporter is a set of callbacks, replaced here by ones that log, so
 * the order of output, message box and exit can be read from a list and the test process is not
 * ended.
 */
#include "settings/AppStartup.h"

#include "core/Errors.h"
#include "support/Async.h"

#include <gtest/gtest.h>

namespace {

TEST(AppStartup, StepsRunInOrderEachAwaitedBeforeTheNext) {
    QStringList log;
    auto step = [&log](QString name) {
        // The name is captured by value because the parameter is gone when the step runs, while
        // the log is a reference to the test's own list. The lambda stays in the step, which keeps
        // its captures alive during the coroutine.
        return StartupStep{name, [&log, name]() -> QCoro::Task<> {
                               log << name + QStringLiteral(" start");
                               // Awaits another task in the middle of the step, so that "a end"
                               // before "b start" shows the whole coroutine was awaited and not
                               // just started.
                               co_await []() -> QCoro::Task<> { co_return; }();
                               log << name + QStringLiteral(" end");
                           }};
    };
    await(runStartupSteps({step(QStringLiteral("a")), step(QStringLiteral("b"))}));
    EXPECT_EQ(log, QStringList({"a start", "a end", "b start", "b end"}));
}

TEST(AppStartup, AFailureEndsTheSequenceAndNamesTheStep) {
    QStringList log;
    QList<StartupStep> steps{
        {QStringLiteral("database set-up"),
         [&]() -> QCoro::Task<> {
             log << QStringLiteral("db");
             co_return;
         }},
        {QStringLiteral("language tables"),
         [&]() -> QCoro::Task<> {
             log << QStringLiteral("i18n");
             throw FormatException(QStringLiteral("zh.json is not a JSON object"));
             // Not reachable, but it makes the lambda a coroutine. The exception is then thrown
             // inside the task and surfaces when the task is awaited, not when the lambda is
             // called.
             co_return;
         }},
        {QStringLiteral("regional policy"),
         [&]() -> QCoro::Task<> {
             log << QStringLiteral("policy");
             co_return;
         }},
    };
    try {
        await(runStartupSteps(steps));
        FAIL() << "expected a failure";
    } catch (const StartupFailure& failure) {
        EXPECT_EQ(failure.step(), QStringLiteral("language tables"));
        EXPECT_EQ(failure.describe(),
                  QStringLiteral("language tables: zh.json is not a JSON object"));
    }
    // The third step leaves no trace, so nothing ran after the failure.
    EXPECT_EQ(log, QStringList({"db", "i18n"}));
}

TEST(AppStartup, FailureIsReportedOnStandardErrorThenByMessageThenExitsWithOne) {
    QStringList events;
    std::function<void()> afterMessage;
    FailureReporter reporter{
        [&](const QString& text) { events << QStringLiteral("stderr: ") + text; },
        [] { return true; },
        [&](const QString& text, std::function<void()> then) {
            events << QStringLiteral("box: ") + text;
            // Keeps the continuation instead of calling it, as an open message box would. This
            // shows that the exit waits until the box is closed.
            afterMessage = std::move(then);
        },
        [&](int status) { events << QStringLiteral("exit %1").arg(status); },
    };
    reportStartupFailure(QStringLiteral("disk full"), reporter);
    EXPECT_EQ(events,
              QStringList({"stderr: Tavrine: start-up failed: disk full", "box: disk full"}));
    ASSERT_TRUE(afterMessage);
    afterMessage(); // the user closed the box
    EXPECT_EQ(events.last(), QStringLiteral("exit 1"));

    // Without a window: straight to the exit.
    events.clear();
    // The same reporter is used again with only this answer changed; the text still goes to
    // standard error, and the exit needs no continuation.
    reporter.canShowWindow = [] { return false; };
    reportStartupFailure(QStringLiteral("disk full"), reporter);
    EXPECT_EQ(events, QStringList({"stderr: Tavrine: start-up failed: disk full", "exit 1"}));
}

TEST(AppStartup, DescribesFailuresOfEveryKind) {
    EXPECT_EQ(describeFailure(std::make_exception_ptr(StateError(QStringLiteral("state")))),
              QStringLiteral("state"));
    EXPECT_EQ(describeFailure(std::make_exception_ptr(std::runtime_error("plain"))),
              QStringLiteral("plain"));
    // An int has no message to read, as it does not derive from std::exception, so a fixed text
    // takes its place.
    EXPECT_EQ(describeFailure(std::make_exception_ptr(42)), QStringLiteral("unknown error"));
}

} // namespace
