#include "core/PageRequests.h"

#include "support/Async.h"
#include "support/FakePageHost.h"

#include <gtest/gtest.h>

namespace {

QCoro::Task<std::optional<bool>> openProviders(PageHost& host) {
    co_return co_await host.open(ProviderScreenRequest{});
}

} // namespace

TEST(PageHost, ATypedRequestAnswersItsResultOrNone) {
    FakePageHost host;
    host.pageAnswers = {std::any(true), std::any(QStringLiteral("not a bool")), std::any()};

    EXPECT_EQ(await(openProviders(host)), std::optional<bool>(true));
    // An answer of another type is no result, as a page closed without one.
    EXPECT_EQ(await(openProviders(host)), std::nullopt);
    EXPECT_EQ(await(openProviders(host)), std::nullopt);
    EXPECT_EQ(host.openedCount<ProviderScreenRequest>(), 3);
    EXPECT_EQ(host.lastOpened<ProviderEditorRequest>(), nullptr);
}

TEST(PageHost, AHeldAnswerWaitsUntilTheTestReleasesIt) {
    FakePageHost host;
    host.holdAnswers = true;
    std::optional<std::optional<int>> chosen;
    auto task = [](PageHost& host, std::optional<std::optional<int>>& chosen) -> QCoro::Task<> {
        HostAlert alert{{}, HostText::key("i18n.ok"), false, {}};
        chosen = co_await host.showAlert(std::move(alert));
    }(host, chosen);

    EXPECT_FALSE(chosen.has_value());
    ASSERT_EQ(host.heldCount(), 1);
    EXPECT_TRUE(host.releaseHeld(1));
    EXPECT_EQ(chosen, std::optional<std::optional<int>>(1));
    EXPECT_FALSE(host.releaseHeld());
}
