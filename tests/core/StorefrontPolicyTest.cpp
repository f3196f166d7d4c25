/*
 * Exercises the policy that withholds one vendor's services on phones whose app storefront reports
 * a certain country. Reports reach it directly through applyReport or as replies to a query over a
 * fake messenger, and each may set or clear the country code that blocks and requireAllowed depend
 * on. Time and app resumption are driven by hand through a manual clock and a fake system object,
 * so timeouts and late replies happen at a chosen moment. Tests on the fixture pick a platform
 * first, because that is what creates the policy.
 */
#include "core/StorefrontPolicy.h"

#include "core/AppPaths.h"
#include "core/Platform.h"
#include "i18n/I18n.h"

#include "support/Async.h"
#include "support/CodecBytes.h"
#include "support/FakeMessenger.h"
#include "support/FakeSystemAppearance.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"

#include <QObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

namespace codec = embed::codec;

using testsupport::asCodecBytes;
using testsupport::asMessage;

// An absent revision leaves the key out and does not write null. The other two are plain Json so
// that a test can pass a wrong type, such as the number 156 for a country.
Json report(std::optional<qint64> revision, Json countryCode, Json environment) {
    Json value = Json::object();
    if (revision) {
        value["revision"] = *revision;
    }
    value["countryCode"] = std::move(countryCode);
    value["environment"] = std::move(environment);
    return value;
}

TEST(StorefrontVendor, ModelIdsOfTheVendor) {
    // The vendor has to be the whole part before a slash. Outer blanks, a leading tilde and
    // capitals are tolerated, so " ~OpenAI/x" counts, while "openai" without a slash and
    // "my-openai/gpt" do not.
    const std::vector<std::pair<std::optional<QString>, bool>> cases = {
        {QString("openai/gpt-4o"), true},
        {QString(" ~OpenAI/x"), true},
        {QString("OPENAI/o3\n"), true},
        {QString("gpt-4o"), false},
        {QString("openai"), false},
        {QString("my-openai/gpt"), false},
        {QString("~openai"), false},
        {std::nullopt, false},
        {QString(""), false},
    };
    for (const auto& [model, expected] : cases) {
        EXPECT_EQ(StorefrontPolicy::isOpenAIModel(model), expected)
            << model.value_or("<none>").toStdString();
    }
}

TEST(StorefrontVendor, ServicesOfTheVendor) {
    // Address, model and preset are separate grounds, and one is enough: a proxy address counts
    // once the model or the preset names the vendor. For the address only the host matters, either
    // the domain itself or a name under it, with trailing dots ignored. The domain's name in a
    // path or before an @ does not count, nor does an address without a scheme.
    struct Case {
        QString baseUrl;
        std::optional<QString> model;
        std::optional<QString> presetId;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"https://api.openai.com/v1", std::nullopt, std::nullopt, true},
        {"  https://API.OPENAI.COM./v1  ", std::nullopt, std::nullopt, true},
        {"https://openai.com", std::nullopt, std::nullopt, true},
        {"https://openai.com..", std::nullopt, std::nullopt, true},
        {"https://notopenai.com/v1", std::nullopt, std::nullopt, false},
        {"https://openai.com.evil.example/v1", std::nullopt, std::nullopt, false},
        {"https://example.com/openai.com", std::nullopt, std::nullopt, false},
        {"api.openai.com/v1", std::nullopt, std::nullopt, false},
        {"https://key@chat.openai.com:443/v1", std::nullopt, std::nullopt, true},
        {"https://openai.com@evil.example/v1", std::nullopt, std::nullopt, false},
        {"https://evil.example..:8080/openai.com", std::nullopt, std::nullopt, false},
        {"not a url at all", std::nullopt, std::nullopt, false},
        {"", std::nullopt, std::nullopt, false},
        {"https://openrouter.ai/api/v1", QString("openai/gpt-4o"), std::nullopt, true},
        {"https://openrouter.ai/api/v1", QString("gpt-4o"), std::nullopt, false},
        {"https://proxy.example/v1", std::nullopt, QString("OpenAI"), true},
        {"https://proxy.example/v1", std::nullopt, QString("deepseek"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StorefrontPolicy::isOpenAI(c.baseUrl, c.model, c.presetId), c.expected)
            << c.baseUrl.toStdString();
    }
}

class StorefrontPolicyTest : public ::testing::Test {
protected:
    void usePhone() { use(PlatformKind::iOS); }
    void useDesktop() { use(PlatformKind::windows); }
    void use(PlatformKind kind) {
        // The platform is set before the policy is built, so the constructor already runs under
        // the chosen kind. Until one of these helpers is called, policy is null.
        platformGuard.emplace(kind);
        policy = std::make_unique<StorefrontPolicy>(messenger, clock, system);
    }
    // The native side answers every storefront query with answer (or never, when unset).
    void answerWith(std::optional<Json> answer) {
        // Assigning replaces the earlier handler, so a test can change the answer midway while
        // queries keeps counting across both.
        messenger.hostHandlers[StorefrontPolicy::channelName] =
            [this, answer](const QByteArray& message, BinaryMessenger::Reply reply) {
                ++queries;
                const auto call = codec::decodeCall(asCodecBytes(message));
                lastMethod = call ? call->method : "";
                if (answer) {
                    reply(asMessage(codec::encodeSuccess(*answer)));
                } else {
                    // Keeping the reply lets a test answer later, even after the refresh has given
                    // up waiting.
                    held.push_back(std::move(reply));
                }
            };
    }

    FakeMessenger messenger;
    ManualClock clock;
    FakeSystemAppearance system;
    std::unique_ptr<StorefrontPolicy> policy;
    int queries = 0;
    std::string lastMethod;
    std::vector<BinaryMessenger::Reply> held;
    // Last, so the platform is put back before the policy goes.
    std::optional<PlatformGuard> platformGuard;
};

TEST_F(StorefrontPolicyTest, ReportsAreAppliedByRevisionAndShape) {
    usePhone();
    QSignalSpy spy(policy.get(), &StorefrontPolicy::changed);
    // The code is trimmed and put in capitals before it is stored, so " chn " becomes "CHN".
    policy->applyReport(report(5, " chn ", "production"));
    EXPECT_EQ(policy->countryCode(), QString("CHN"));
    EXPECT_EQ(policy->revision(), 5);
    EXPECT_EQ(spy.count(), 1);

    // An older revision is ignored entirely, even though it would clear the code.
    policy->applyReport(report(3, "USA", "sandbox"));
    EXPECT_EQ(policy->countryCode(), QString("CHN"));
    EXPECT_EQ(policy->revision(), 5);
    EXPECT_EQ(spy.count(), 1);

    // The same code again changes nothing and does not notify.
    policy->applyReport(report(5, "CHN", "production"));
    EXPECT_EQ(spy.count(), 1);

    // Without a revision a report always applies.
    policy->applyReport(report(std::nullopt, "chn", "sandbox"));
    EXPECT_EQ(policy->countryCode(), std::nullopt);
    EXPECT_EQ(policy->revision(), 5);
    EXPECT_EQ(spy.count(), 2);

    // The revisions climb from 6, above the 5 already stored, so none of these is dropped as
    // outdated and a cleared code is due to the content alone: a wrong length, a digit, a number,
    // another spelling of the environment, or a value that is no object.
    const std::vector<std::pair<Json, std::optional<QString>>> cases = {
        {report(6, "USA", "production"), QString("USA")},
        {report(7, "CN", "production"), std::nullopt},
        {report(8, "CHN", "Production"), std::nullopt},
        {report(9, 156, "production"), std::nullopt},
        {report(10, "C1N", "production"), std::nullopt},
        {report(11, "CHNA", "production"), std::nullopt},
        {Json::array({"CHN"}), std::nullopt},
        {Json("CHN"), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        // Sets a known code first, so that an empty result means the report cleared it and not
        // that it was empty all along. Having no revision, this one applies in every round.
        policy->applyReport(report(std::nullopt, "GBR", "production"));
        policy->applyReport(value);
        EXPECT_EQ(policy->countryCode(), expected) << value.dump();
    }
    policy->applyReport(std::nullopt);
    EXPECT_EQ(policy->countryCode(), std::nullopt);
}

TEST_F(StorefrontPolicyTest, OnPhonesTheRestrictedStorefrontBlocksTheVendor) {
    usePhone();
    answerWith(report(1, "CHN", "production"));
    // No report has arrived yet, and an unknown storefront does not block. The single query
    // counted after the refresh shows that neither building the policy nor this call asked the
    // native side.
    EXPECT_FALSE(policy->blocks("https://api.openai.com/v1"));
    await(policy->refresh());
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(lastMethod, "getStorefront");
    EXPECT_TRUE(policy->restricted());
    EXPECT_TRUE(policy->blocks("https://api.openai.com/v1"));
    EXPECT_TRUE(policy->blocks("https://openrouter.ai/api/v1", QString("openai/gpt-4o")));
    EXPECT_FALSE(policy->blocks("https://api.deepseek.com"));
    // requireAllowed asks again even though the code is already known to be restricted, which
    // takes the count from 1 to 2.
    EXPECT_THROW(await(policy->requireAllowed("https://api.openai.com/v1")),
                 StorefrontRestrictedException);
    EXPECT_EQ(queries, 2);
    // Another vendor's service is allowed without asking the native side.
    await(policy->requireAllowed("https://api.deepseek.com", QString("deepseek-chat")));
    EXPECT_EQ(queries, 2);

    // The new answer has a higher revision than the stored 1, so it is accepted. requireAllowed
    // refreshes before it decides, and so lets the call through although the policy was still
    // restricted when it began.
    answerWith(report(2, "USA", "production"));
    await(policy->requireAllowed("https://api.openai.com/v1"));
    EXPECT_FALSE(policy->blocks("https://api.openai.com/v1"));
}

TEST_F(StorefrontPolicyTest, TheRefusalCarriesItsLocalisedText) {
    EXPECT_EQ(StorefrontRestrictedException().message(), T("i18n.openai_storefront_unavailable"));
}

TEST_F(StorefrontPolicyTest, ASilentNativeSideTimesOutAsAnEmptyReport) {
    usePhone();
    policy->applyReport(report(1, "CHN", "production"));
    answerWith(std::nullopt);
    policy->setTimeoutMs(5000);
    bool done = false;
    // Policy and flag are parameters and not captures, so the coroutine keeps its own references
    // to them while it is suspended.
    auto running = [](StorefrontPolicy& p, bool& flag) -> QCoro::Task<> {
        co_await p.refresh();
        flag = true;
    };
    auto task = running(*policy, done);
    EXPECT_FALSE(done);
    // One millisecond short of the 5000 set above the refresh must still be waiting; the next one
    // ends it.
    clock.advance(4999);
    EXPECT_FALSE(done);
    clock.advance(1);
    EXPECT_TRUE(done);
    // The timeout counts as an empty report and so clears the CHN applied at the start.
    EXPECT_EQ(policy->countryCode(), std::nullopt);
    // The late answer finds the refresh settled and changes nothing.
    ASSERT_EQ(held.size(), 1u);
    // Revision 2 is newer than the stored 1, so the revision check alone would let this reply
    // through; it is ignored because its refresh is over.
    held.front()(asMessage(codec::encodeSuccess(report(2, "CHN", "production"))));
    EXPECT_EQ(policy->countryCode(), std::nullopt);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(StorefrontPolicyTest, AMissingHandlerOrAnErrorClearsTheCode) {
    usePhone();
    policy->applyReport(report(std::nullopt, "CHN", "production"));
    // No handler is registered on the channel. The clock does not move either, so the refresh ends
    // because of the missing handler and not by timing out, and it leaves no timer behind.
    await(policy->refresh());
    EXPECT_EQ(policy->countryCode(), std::nullopt);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    policy->applyReport(report(std::nullopt, "CHN", "production"));
    messenger.hostHandlers[StorefrontPolicy::channelName] = [](const QByteArray&,
                                                               BinaryMessenger::Reply reply) {
        reply(asMessage(codec::encodeError("unavailable", "no storefront")));
    };
    await(policy->refresh());
    EXPECT_EQ(policy->countryCode(), std::nullopt);
}

TEST_F(StorefrontPolicyTest, ResumingClearsTheCodeAndAsksAgain) {
    usePhone();
    // Without revisions, the same report can be applied a second time after the resume.
    answerWith(report(std::nullopt, "CHN", "production"));
    await(policy->refresh());
    QSignalSpy spy(policy.get(), &StorefrontPolicy::changed);
    // From now on replies are held back, which separates the two effects of resuming: the code is
    // cleared at once, with one signal, and comes back with a second signal only when the reply is
    // given.
    answerWith(std::nullopt);
    system.resume();
    EXPECT_EQ(policy->countryCode(), std::nullopt);
    EXPECT_EQ(spy.count(), 1);
    ASSERT_EQ(held.size(), 1u);
    held.front()(asMessage(codec::encodeSuccess(report(std::nullopt, "CHN", "production"))));
    EXPECT_EQ(policy->countryCode(), QString("CHN"));
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(StorefrontPolicyTest, DesktopNeverBlocksNorAsks) {
    useDesktop();
    answerWith(report(1, "CHN", "production"));
    await(policy->refresh());
    await(policy->requireAllowed("https://api.openai.com/v1", QString("openai/gpt-4o"),
                                 QString("openai")));
    // Even a restricting report handed in directly does not make a desktop block. The zero counts
    // at the end cover this, the refresh, requireAllowed and the resume together.
    policy->applyReport(report(2, "CHN", "production"));
    EXPECT_FALSE(policy->blocks("https://api.openai.com/v1"));
    await(policy->requireAllowed("https://api.openai.com/v1"));
    system.resume();
    EXPECT_EQ(queries, 0);
    EXPECT_TRUE(messenger.sent.empty());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

class AwareScreen final : public QObject, private StorefrontAware {
public:
    // Registering in the constructor ties the notifications to the screen's lifetime; nothing has
    // to be called to end them.
    explicit AwareScreen(StorefrontPolicy& policy) { watchStorefront(this, policy); }
    int rebuilds = 0;

private:
    void storefrontChanged() override { ++rebuilds; }
};

TEST_F(StorefrontPolicyTest, AwareScreensRebuildOnEveryChangeWhileTheyLive) {
    usePhone();
    auto screen = std::make_unique<AwareScreen>(*policy);
    policy->applyReport(report(std::nullopt, "CHN", "production"));
    policy->applyReport(report(std::nullopt, "CHN", "production"));
    policy->applyReport(std::nullopt);
    // Three reports make two changes: none to CHN, CHN to CHN without a notification, then CHN to
    // none.
    EXPECT_EQ(screen->rebuilds, 2);
    screen.reset();
    // This is a real change, from none to USA, so the policy does notify. A connection that
    // outlived the screen would call into a destroyed object here.
    policy->applyReport(report(std::nullopt, "USA", "production"));
}

} // namespace
