/*
 * Fixes three rules of an agent run in tables: which replies mean "go on", how the output limits
 * grow with the context window, and when the latest steps count as going in circles. Each rule is
 * a static call whose expected result is set by its argument alone, so the cases can be reordered
 * or extended freely.
 */
#include "agent/AgentPolicy.h"

#include "support/ApiFixtures.h"

#include <gtest/gtest.h>

namespace {

using testsupport::parsed;

TEST(AgentPolicy, IsContinueTable) {
    // The whole text must be one of the known words once outer white space is trimmed, trailing
    // full stops and exclamation marks are dropped and case is ignored. The marks go after the
    // trim and no second trim follows: "继续 ." keeps a blank at its end and is refused. A question
    // mark is not dropped.
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("继续"), true},
        {QStringLiteral("繼續"), true},
        {QStringLiteral("继续任务"), true},
        {QStringLiteral("繼續任務"), true},
        {QStringLiteral("continue"), true},
        {QStringLiteral("  Resume  "), true},
        {QStringLiteral("CONTINUE!!"), true},
        {QStringLiteral("Continue!!"), true},
        {QStringLiteral("继续。"), true},
        {QStringLiteral("  继续。"), true},
        {QStringLiteral("继续！.！"), true},
        {QStringLiteral("\u3000continue.\n"), true},
        {QStringLiteral("RESUME."), true},
        {QStringLiteral("continue?"), false},
        {QStringLiteral("please continue"), false},
        {QStringLiteral("continue please"), false},
        {QStringLiteral("继续 ."), false},
        {QStringLiteral(".continue"), false},
        {QStringLiteral(""), false},
        {QStringLiteral("..."), false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(AgentPolicy::isContinue(text), expected) << text.toStdString();
    }
}

TEST(AgentPolicy, OutputLimitsFollowTheWindowWithinTheirBounds) {
    struct Case {
        qint64 window, initial, maximum;
    };
    // The values fit a quarter of the window held within 4096 and 16384 for the first limit, and
    // half of it within 4096 and 65536 for the second. A window of 32768 gives 8192 and 16384; one
    // of 200000 would give 50000 and 100000, so both upper bounds apply.
    const Case cases[] = {{0, 4096, 4096},       {8192, 4096, 4096},      {32768, 8192, 16384},
                          {65536, 16384, 32768}, {1048576, 16384, 65536}, {200000, 16384, 65536}};
    for (const Case& c : cases) {
        EXPECT_EQ(AgentPolicy::initialOutput(c.window), c.initial) << c.window;
        EXPECT_EQ(AgentPolicy::maximumOutput(c.window), c.maximum) << c.window;
    }
}

TEST(AgentPolicy, RepeatingSeesThreeEqualCallsOrThreeFailures) {
    // Takes the arguments as JSON text, so two steps can spell the same object with its keys in a
    // different order.
    const auto step = [](const char* name, const char* arguments, const char* status) {
        Json entry = Json::object();
        entry["name"] = name;
        entry["arguments"] = parsed(arguments);
        entry["status"] = status;
        return entry;
    };
    const Json ok = step("read_page", R"({"url":"u"})", "completed");
    const Json search =
        step("web_search", R"({"query":"a","limit":{"n":1,"m":[{"b":1,"a":2}]}})", "completed");
    // Equal to the step above in value, with keys swapped in the outer object, in the nested one
    // and in the object inside the array.
    const Json searchReordered =
        step("web_search", R"({"limit":{"m":[{"a":2,"b":1}],"n":1},"query":"a"})", "completed");
    const Json searchOther = step("web_search", R"({"query":"b"})", "completed");
    const Json sameArgumentsOtherTool =
        step("project_search", R"({"query":"a","limit":{"n":1,"m":[{"b":1,"a":2}]}})", "completed");
    // Only the last three steps count: a different first step does not hide three equal calls
    // after it, while three equal calls followed by another one are no longer a repeat. Equal
    // means the same tool and arguments; three failures count whatever was called. Fewer than
    // three steps never repeat.
    const struct {
        const char* name;
        Json steps;
        bool repeating;
    } cases[] = {
        {"three equal calls, keys in different orders",
         Json::array({ok, search, searchReordered, search}), true},
        {"three failed steps of different tools",
         Json::array({step("a", "{}", "failed"), step("b", R"({"x":1})", "failed"),
                      step("c", "{}", "failed")}),
         true},
        {"two equal calls and one different", Json::array({search, search, searchOther}), false},
        {"the same arguments for another tool",
         Json::array({search, search, sameArgumentsOtherTool}), false},
        {"an older repeat before a different call", Json::array({search, search, search, ok}),
         false},
        {"two steps", Json::array({search, search}), false},
        {"no steps", Json::array(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentPolicy::repeating(c.steps), c.repeating) << c.name;
    }
}

} // namespace
