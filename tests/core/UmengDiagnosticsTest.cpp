/*
 * Exercises how consent for diagnostics is found, stored and passed to the native side, and when
 * the service is started. The fixture poses as Android and replaces the settings store and the
 * messenger with fakes; a channel handler records the calls and answers from fields the tests set.
 * Loading asks the native side first, reads the store only without an answer there, then passes
 * the consent on and starts the service if it is on. Loads and choices on one object run one after
 * another, which the tests with a manual clock rely on.
 */
#include "core/UmengDiagnostics.h"

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/Platform.h"

#include "support/Async.h"
#include "support/CodecBytes.h"
#include "support/FakeMessenger.h"
#include "support/FakeSettingsStore.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

namespace codec = embed::codec;

using testsupport::asCodecBytes;
using testsupport::asMessage;

class UmengDiagnosticsTest : public ::testing::Test {
protected:
    // The native side: "getEnabled" answers nativeConsent (not implemented when unset),
    // "setEnabled" and "start" succeed unless told otherwise.
    void installNativeSide() {
        // The handler reads the fixture's fields at the time of each call, so a test may change
        // nativeConsent or failStart between operations.
        messenger.hostHandlers[UmengDiagnostics::channelName] =
            [this](const QByteArray& message, BinaryMessenger::Reply reply) {
                const auto call = codec::decodeCall(asCodecBytes(message));
                // A failed assertion here leaves only the handler, without a reply; the test body
                // itself goes on.
                ASSERT_TRUE(call.has_value());
                // Calls are kept as text such as "setEnabled(true)", so a test can compare order
                // and arguments in one go.
                calls.push_back(call->method + "(" + call->arguments.dump() + ")");
                if (call->method == "start") {
                    startArguments = call->arguments;
                }
                if (call->method == "getEnabled" && !nativeConsent) {
                    // An empty reply means not implemented, which is different from an encoded
                    // success holding null.
                    reply(QByteArray());
                } else if (call->method == "getEnabled") {
                    reply(asMessage(codec::encodeSuccess(*nativeConsent)));
                } else if (call->method == "start" && failStart) {
                    reply(asMessage(codec::encodeError("init_failed", "no network")));
                } else {
                    reply(asMessage(codec::encodeSuccess(nullptr)));
                }
            };
    }
    // Each object starts without a known consent but shares the fixture's store and messenger. It
    // is held by a local of the test, so it is gone before the fakes are.
    std::unique_ptr<UmengDiagnostics> make() {
        auto diagnostics = std::make_unique<UmengDiagnostics>(store, messenger);
        return diagnostics;
    }
    // The opening bracket belongs to the prefix compared, so a longer method name that merely
    // begins the same way is not counted.
    int count(const std::string& method) const {
        return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.rfind(method + "(", 0) == 0;
        }));
    }

    FakeSettingsStore store;
    FakeMessenger messenger;
    std::vector<std::string> calls;
    std::optional<bool> nativeConsent;
    bool failStart = false;
    Json startArguments;
    // Last, so it is set after the fakes are made and put back before they go.
    PlatformGuard android{PlatformKind::android};
};

TEST_F(UmengDiagnosticsTest, DesktopTouchesNeitherStoreNorChannel) {
    for (const PlatformKind desktop :
         {PlatformKind::windows, PlatformKind::macOS, PlatformKind::linuxDesktop}) {
        // Overrides the fixture's Android setting for one round of the loop only.
        PlatformGuard onDesktop(desktop);
        auto diagnostics = make();
        EXPECT_FALSE(diagnostics->supported());
        await(diagnostics->load());
        await(diagnostics->choose(true));
        EXPECT_EQ(diagnostics->enabled(), std::nullopt);
        EXPECT_FALSE(diagnostics->started());
    }
    // The counters cover all three rounds, so not even a single read or message may happen on a
    // desktop platform.
    EXPECT_EQ(store.reads, 0);
    EXPECT_EQ(store.writes, 0);
    EXPECT_TRUE(messenger.sent.empty());
}

TEST_F(UmengDiagnosticsTest, NoStoredConsentAndNoNativeAnswerMeansOnAndStarted) {
    installNativeSide();
    auto diagnostics = make();
    EXPECT_TRUE(diagnostics->supported());
    // The spy is attached before loading. Consent and started state both change during the load,
    // yet only one signal is expected.
    QSignalSpy spy(diagnostics.get(), &UmengDiagnostics::changed);
    await(diagnostics->load());
    EXPECT_EQ(diagnostics->enabled(), true);
    EXPECT_TRUE(diagnostics->collecting());
    EXPECT_TRUE(diagnostics->started());
    EXPECT_EQ(spy.count(), 1);
    // The consent has to be passed on before the start. The expected start entry is built from the
    // recorded arguments, so this line checks just the order and number of calls; the values are
    // checked below.
    EXPECT_EQ(calls, (std::vector<std::string>{"getEnabled(null)", "setEnabled(true)",
                                               startArguments.dump().insert(0, "start(") + ")"}));
    EXPECT_EQ(startArguments["channel"], "official");
    EXPECT_EQ(startArguments["appName"], "kestrune");
    EXPECT_EQ(startArguments["appKey"].get<std::string>().size(), 24u);
    EXPECT_EQ(store.reads, 1);
}

TEST_F(UmengDiagnosticsTest, StoredConsentReadsOnlyZeroAsOff) {
    installNativeSide();
    // The comparison is exact: " 0" with a leading space is not trimmed and counts as on, as does
    // an empty value. nativeConsent stays unset, so the store decides.
    const std::vector<std::pair<QString, bool>> cases = {
        {"0", false}, {"1", true}, {"", true}, {"false", true}, {" 0", true}};
    for (const auto& [stored, expected] : cases) {
        store.values[UmengDiagnostics::consentKey] = stored;
        auto diagnostics = make();
        await(diagnostics->load());
        EXPECT_EQ(diagnostics->enabled(), expected) << stored.toStdString();
        EXPECT_EQ(diagnostics->started(), expected);
    }
}

TEST_F(UmengDiagnosticsTest, TheNativeAnswerWinsOverTheStoredSetting) {
    installNativeSide();
    // The two sources disagree on purpose. The zero reads below show that the store is not even
    // consulted once the native side has answered.
    nativeConsent = false;
    store.values[UmengDiagnostics::consentKey] = "1";
    auto diagnostics = make();
    await(diagnostics->load());
    EXPECT_EQ(diagnostics->enabled(), false);
    EXPECT_FALSE(diagnostics->collecting());
    EXPECT_FALSE(diagnostics->started());
    EXPECT_EQ(count("start"), 0);
    EXPECT_EQ(store.reads, 0);
}

TEST_F(UmengDiagnosticsTest, ChoicesApplyInTheOrderMade) {
    installNativeSide();
    ManualClock clock;
    auto diagnostics = make();
    std::vector<QString> written;
    // A slow store: each write takes 10 ms, so the second choice has to wait its turn.
    diagnostics->writeStoredPreference = [&](QString value) -> QCoro::Task<> {
        co_await sleepFor(clock, 10);
        written.push_back(value);
        store.values[UmengDiagnostics::consentKey] = value;
    };
    // Neither task is awaited yet. The first runs up to its sleep in the write, and the second
    // queues behind it, so nothing has been written at this point.
    auto first = diagnostics->choose(false);
    auto second = diagnostics->choose(true);
    EXPECT_TRUE(written.empty());
    clock.advance(10);
    // At 10 ms only the first write is done. The second one starts then and needs its own 10 ms,
    // so it lands at 20; had both run side by side, both values would be here already.
    EXPECT_EQ(written, (std::vector<QString>{"0"}));
    EXPECT_EQ(diagnostics->enabled(), false);
    clock.advance(10);
    EXPECT_EQ(written, (std::vector<QString>{"0", "1"}));
    // Both tasks are finished by now; awaiting them would bring out an exception that either had
    // kept.
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(store.values[UmengDiagnostics::consentKey], "1");
    EXPECT_EQ(diagnostics->enabled(), true);
    EXPECT_TRUE(diagnostics->started());
    EXPECT_EQ(count("setEnabled"), 2);
}

TEST_F(UmengDiagnosticsTest, SwitchingOffAfterAStartKeepsTheServiceStarted) {
    installNativeSide();
    auto diagnostics = make();
    await(diagnostics->load());
    ASSERT_TRUE(diagnostics->started());
    await(diagnostics->choose(false));
    EXPECT_FALSE(diagnostics->collecting());
    EXPECT_TRUE(diagnostics->started());
    EXPECT_EQ(store.values[UmengDiagnostics::consentKey], "0");
    // Switching back on needs no second start, since the service is still started; only the
    // consent is passed on again.
    await(diagnostics->choose(true));
    EXPECT_TRUE(diagnostics->collecting());
    EXPECT_EQ(count("start"), 1);
    // One from the load and one from each of the two choices.
    EXPECT_EQ(count("setEnabled"), 3);
}

TEST_F(UmengDiagnosticsTest, AFailedStartIsRetriedByTheNextLoad) {
    installNativeSide();
    failStart = true;
    auto diagnostics = make();
    EXPECT_THROW(await(diagnostics->load()), AppException);
    EXPECT_FALSE(diagnostics->started());
    // The consent is settled before the start is tried, so it stays known although the load threw.
    EXPECT_EQ(diagnostics->enabled(), true);
    failStart = false;
    await(diagnostics->load());
    EXPECT_TRUE(diagnostics->started());
    EXPECT_EQ(count("start"), 2);
}

TEST_F(UmengDiagnosticsTest, AFailureReachesItsOwnCallerAndLaterOperationsStillRun) {
    installNativeSide();
    ManualClock clock;
    auto diagnostics = make();
    int initialisations = 0;
    // Stands in for the real start so that the runs can be counted without a native side taking
    // part.
    diagnostics->initializer = [&]() -> QCoro::Task<> {
        ++initialisations;
        co_return;
    };
    // The sleep keeps the load pending while the choice is queued behind it; the failure then
    // comes at 5 ms, with the choice still waiting.
    diagnostics->preferenceReader = [&]() -> QCoro::Task<std::optional<QString>> {
        co_await sleepFor(clock, 5);
        throw StateError("database is locked");
    };
    auto failing = diagnostics->load();
    auto later = diagnostics->choose(true);
    clock.advance(5);
    // The error comes out of the task that caused it. The choice behind it completes normally, and
    // the single initialisation is its own, because the load failed before reaching that step.
    EXPECT_THROW(await(std::move(failing)), StateError);
    await(std::move(later));
    EXPECT_EQ(diagnostics->enabled(), true);
    EXPECT_EQ(initialisations, 1);
}

TEST_F(UmengDiagnosticsTest, AnErrorFromTheNativeSidePassesOn) {
    // This answers every method with an error, getEnabled included. Unlike a missing answer, an
    // error does not fall back to the store or to the default of on, so the consent stays unknown.
    messenger.hostHandlers[UmengDiagnostics::channelName] = [](const QByteArray&,
                                                               BinaryMessenger::Reply reply) {
        reply(asMessage(codec::encodeError("denied", std::nullopt)));
    };
    auto diagnostics = make();
    EXPECT_THROW(await(diagnostics->load()), AppException);
    EXPECT_EQ(diagnostics->enabled(), std::nullopt);
}

} // namespace
