/*
 * Checks a settings hub that only forwards: each entry opens one page through the host, waits for
 * it to return and leaves the hub open whatever the result. Going back is the one action here that
 * closes it, with an empty result.
 */
#include "settings/ModelSettingsScreenState.h"

#include "core/PageRequests.h"

#include "support/Async.h"
#include "support/FakePageHost.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(ModelSettingsScreenStateTest, EachEntryOpensItsPageAndWaitsForIt) {
    const struct {
        const char* name;
        std::function<QCoro::Task<>(ModelSettingsScreenState&)> open;
        std::function<bool(const FakePageHost&)> openedRightPage;
    } cases[] = {
        {"memory", [](ModelSettingsScreenState& s) { return s.openMemory(); },
         [](const FakePageHost& h) { return h.openedCount<MemorySettingsRequest>() == 1; }},
        {"services", [](ModelSettingsScreenState& s) { return s.openServices(); },
         [](const FakePageHost& h) { return h.openedCount<ProviderScreenRequest>() == 1; }},
        {"prompts", [](ModelSettingsScreenState& s) { return s.openPrompts(); },
         [](const FakePageHost& h) { return h.openedCount<PromptSettingsRequest>() == 1; }},
        {"context, for chats", [](ModelSettingsScreenState& s) { return s.openContext(); },
         [](const FakePageHost& h) {
             const auto* request = h.lastOpened<ChatContextRequest>();
             return request != nullptr && !request->forAgent;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePageHost host;
        // Holding the answer keeps the opened page from returning, which makes the waiting
        // visible.
        host.holdAnswers = true;
        ModelSettingsScreenState state(host);
        // A QCoro task runs at once up to its first suspension, so the page is already open before
        // anything awaits it.
        auto opening = c.open(state);
        EXPECT_EQ(host.opened.size(), 1u);
        EXPECT_TRUE(c.openedRightPage(host));
        EXPECT_FALSE(opening.isReady()) << "it waits for the page";
        host.releaseHeld();
        await(std::move(opening));
        EXPECT_TRUE(host.closedWith.empty()) << "the hub stays";
    }
}

TEST(ModelSettingsScreenStateTest, TheServicesResultIsIgnored) {
    FakePageHost host;
    // The page returns true, yet the hub neither closes with it nor shows an alert.
    host.pageAnswers = {std::any(true)};
    ModelSettingsScreenState state(host);
    await(state.openServices());
    EXPECT_TRUE(host.closedWith.empty());
    EXPECT_TRUE(host.alerts.empty());
}

TEST(ModelSettingsScreenStateTest, BackClosesWithoutAResult) {
    FakePageHost host;
    ModelSettingsScreenState state(host);
    // One close is recorded, and its std::any holds no value.
    state.back();
    ASSERT_EQ(host.closedWith.size(), 1u);
    EXPECT_FALSE(host.closedWith[0].has_value());
}

} // namespace
