/*
 * Drives a QR scanner page state through fake camera frames, life cycle changes and alert answers,
 * and checks what it stores, shows and hands back. A usable frame makes the scanner busy, stops
 * the camera, then closes the page with a result or shows an alert after which scanning resumes.
 * The fixture's fakes outlive each scanner, so their counters and recorded calls add up across
 * visits until a test resets them. Some outcomes are checked right after a frame, while those that
 * depend on the store are awaited first. The last test runs an import against a real secret
 * service instead of the in-memory one.
 */
#include "provider/ProviderQrScannerState.h"

#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"

#include "support/FakeAppLifecycle.h"
#include "support/FakePageHost.h"
#include "support/FakeQrCodeCamera.h"
#include "support/FakeSecretStore.h"
#include "support/FakeServicePolicy.h"
#include "support/KeychainChatStore.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Both values go in unescaped, so a backslash sequence in the key is decoded by the JSON parser,
// and a quote would break the document. The two-argument arg() replaces both markers in one pass,
// so a percent sign in the name can't disturb the key.
QString scannedJson(const QString& key, const QString& name = QStringLiteral("Scanned")) {
    // One line: a line feed would make it a control character in API-key mode.
    return QStringLiteral(
               R"({"name": "%1", "protocol": "openai_chat", )"
               R"("baseUrl": "https://api.example.com/v1", "model": "m", "apiKey": "%2"})")
        .arg(name, key);
}

// A scanner over a real store with an in-memory key store.
class ProviderQrScannerStateTest : public testing::Test {
protected:
    // Runs after all members are initialised, so secrets already exists although it is declared
    // after temp.
    ProviderQrScannerStateTest() { temp.store->setSecretStore(secrets); }

    // Starts a new visit on the same store, camera and host. The new scanner is built before the
    // assignment destroys the previous one, and opened() runs only once the old one is gone. The
    // returned reference is valid until the next open() or state.reset().
    ProviderQrScannerState& open(ProviderQrScanMode mode) {
        state =
            std::make_unique<ProviderQrScannerState>(mode, camera, *temp.store, host, lifecycle);
        state->opened();
        return *state;
    }
    std::size_t services() { return await(temp.store->providers()).size(); }
    // Waits until the import closed the page or showed its alert.
    bool settled(std::size_t alerts = 1) {
        // Alerts are counted over the host's whole life, so a test that expects a second alert on
        // the same host must pass 2; with 1 the wait would end at once.
        return spinUntil([&] { return !host.closedWith.empty() || host.alerts.size() >= alerts; });
    }
    // Gives nullopt when there was no alert, so a comparison with an expected text fails cleanly
    // instead of reading the back of an empty vector.
    std::optional<HostText> lastAlertText() const {
        return host.alerts.empty() ? std::nullopt
                                   : std::optional<HostText>(host.alerts.back().text);
    }

    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    FakeQrCodeCamera camera;
    FakePageHost host;
    FakeAppLifecycle lifecycle;
    // Declared last so that it is destroyed first, while the camera, store, host and life cycle it
    // was given still exist.
    std::unique_ptr<ProviderQrScannerState> state;
};

TEST_F(ProviderQrScannerStateTest, OpeningStartsTheCameraAndAFailedStartIsIgnored) {
    camera.startFails = true;
    open(ProviderQrScanMode::apiKey);
    EXPECT_EQ(camera.starts, 1);
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_FALSE(state->busy());
}

TEST_F(ProviderQrScannerStateTest, KeyModeHandsBackTheFirstUsableCodeTrimmed) {
    open(ProviderQrScanMode::apiKey);
    // The missing and the blank entries are skipped, " sk-first " becomes "sk-first", and the
    // later code is not looked at. In this mode the page closes with a QString; any_cast throws if
    // the type differs.
    camera.frame({std::nullopt, QStringLiteral("  \t"), QStringLiteral(" sk-first "),
                  QStringLiteral("sk-second")});
    ASSERT_EQ(host.closedWith.size(), 1u);
    EXPECT_EQ(std::any_cast<QString>(host.closedWith[0]), QStringLiteral("sk-first"));
    EXPECT_EQ(camera.stops, 1);
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(ProviderQrScannerStateTest, FramesWithoutUsableTextAreIgnored) {
    open(ProviderQrScanMode::config);
    camera.frame({});
    camera.frame({std::nullopt});
    // Whitespace alone counts as no text, so such a frame must neither stop the camera nor raise
    // an alert.
    camera.frame({QStringLiteral(""), QStringLiteral(" \n ")});
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(camera.stops, 0);
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(ProviderQrScannerStateTest, RefusedCodesShowTheirMessageStoreNothingAndScanningGoesOn) {
    struct Case {
        ProviderQrScanMode mode;
        QString code;
        HostText message;
    };
    // These refusals carry text that is already translated, unlike the alert title, which is
    // passed as a key. That is why isKey is expected to be false below.
    const auto text = [](const char* key) { return HostText::plain(T(QString::fromLatin1(key))); };
    // 1 << 20 is 1,048,576 characters. The case has no expected message; it only requires some
    // text that doesn't repeat the first 64 characters of the code.
    const QString megabyte(1 << 20, QLatin1Char('x'));
    const std::vector<Case> cases = {
        {ProviderQrScanMode::apiKey, QStringLiteral("sk-a\u0007b"), text("i18n.the_qr_code_has")},
        {ProviderQrScanMode::apiKey, scannedJson(QStringLiteral("k")),
         text("i18n.scan_api_key_qr_hint")},
        {ProviderQrScanMode::config, QStringLiteral(R"({"name": 5, "protocol": "openai_chat",
            "baseUrl": "https://api.example.com/v1", "model": "m", "apiKey": "k"})"),
         text("i18n.invalid_configuration_fields")},
        {ProviderQrScanMode::config, QStringLiteral(R"({"name": "n", "protocol": "openai_chat",
            "baseUrl": "https://api.example.com/v1", "model": "m"})"),
         text("i18n.the_qr_code_is_missing")},
        {ProviderQrScanMode::config, scannedJson(QStringLiteral("sk-a\\nb")),
         text("i18n.api_key_has_control_characters")},
        {ProviderQrScanMode::config, megabyte, {}},
    };
    for (const Case& c : cases) {
        // The scanner keeps using the same host object, so assigning a fresh value clears the
        // record of the previous case without leaving the scanner with a stale host.
        host = FakePageHost();
        // Counting from zero for each case, open() makes it 1 and the restart after the alert
        // makes it 2.
        camera.starts = 0;
        host.alertAnswers = {0};
        open(c.mode);
        camera.frame({c.code});
        // Only the first 40 characters are printed on failure, which keeps the megabyte case out
        // of the test log.
        ASSERT_TRUE(settled()) << c.code.left(40).toStdString();
        ASSERT_EQ(host.alerts.size(), 1u) << c.code.left(40).toStdString();
        const HostAlert& alert = host.alerts[0];
        EXPECT_EQ(alert.title, HostText::key(QStringLiteral("i18n.unable_to_import")));
        if (!c.message.text.isEmpty()) {
            EXPECT_EQ(alert.text.text.toStdString(), c.message.text.toStdString());
            EXPECT_FALSE(alert.text.isKey);
        } else {
            EXPECT_FALSE(alert.text.text.isEmpty());
            EXPECT_FALSE(alert.text.text.contains(megabyte.left(64)));
        }
        ASSERT_EQ(alert.actions.size(), 1u);
        EXPECT_EQ(alert.actions[0].label, HostText::key(QStringLiteral("i18n.scan_again")));
        // The alert has closed: scanning goes on with the camera started again.
        EXPECT_FALSE(state->busy());
        EXPECT_EQ(camera.starts, 2);
        EXPECT_TRUE(host.closedWith.empty());
        EXPECT_EQ(services(), 0u);
    }
}

TEST_F(ProviderQrScannerStateTest, RegionalRefusalAndOtherFailuresHaveTheirOwnTexts) {
    {
        FakeServicePolicy refusing(FakeServicePolicy::Rule::refusesTheCheck);
        servicePolicy::install(&refusing);
        open(ProviderQrScanMode::config);
        camera.frame({scannedJson(QStringLiteral("k"))});
        const bool done = settled();
        // Uninstalled before the assertion, because a failing ASSERT returns from the test and
        // would leave the installed pointer aimed at a destroyed local object.
        servicePolicy::install(nullptr);
        ASSERT_TRUE(done);
        EXPECT_EQ(lastAlertText(),
                  HostText::key(QStringLiteral("i18n.openai_storefront_unavailable")));
    }
    // A failed camera stop ends the import even for a good key: the key is not handed back and the
    // general failure text appears. The host still holds the first alert, hence the wait for two.
    camera.stopFails = true;
    open(ProviderQrScanMode::apiKey);
    camera.frame({QStringLiteral("sk-k")});
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(lastAlertText(), HostText::key(QStringLiteral("i18n.import_failed_try_again")));
    EXPECT_EQ(services(), 0u);
}

TEST_F(ProviderQrScannerStateTest, FramesDuringTheStopTheSaveAndTheAlertStoreOneService) {
    open(ProviderQrScanMode::config);
    // Holding the stop keeps the scanner in its first busy phase, so the second frame arrives
    // before anything has been saved.
    camera.holdStops = true;
    host.holdAnswers = true;
    const QString code = scannedJson(QStringLiteral("sk-once"));
    camera.frame({code});
    EXPECT_TRUE(state->busy());
    camera.frame({code}); // while the camera stops
    ASSERT_TRUE(camera.releaseStop());
    camera.frame({code}); // while the service is stored
    ASSERT_TRUE(spinUntil([&] { return !host.closedWith.empty(); }));
    EXPECT_EQ(services(), 1u);
    EXPECT_EQ(camera.stops, 1);
    // Config mode closes the page with true, not with the key as API-key mode does.
    EXPECT_EQ(std::any_cast<bool>(host.closedWith[0]), true);

    // While the error alert of a second visit is open, frames are ignored too.
    host = FakePageHost();
    // The alert stays open until releaseHeld(), and the scanner stays busy with it. The valid code
    // shown twice meanwhile must leave the count at the one service from the first visit.
    host.holdAnswers = true;
    camera.holdStops = false;
    open(ProviderQrScanMode::config);
    camera.frame({QStringLiteral("{}")});
    ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
    camera.frame({code});
    camera.frame({code});
    EXPECT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(services(), 1u);
    ASSERT_TRUE(host.releaseHeld(0));
    EXPECT_FALSE(state->busy());
}

TEST_F(ProviderQrScannerStateTest, AKeyTheStoreRefusesLeavesNoServiceAndARescanStoresOne) {
    const QString code = scannedJson(QStringLiteral("sk-rescan"));
    // The service and its key must succeed together: when the key can't be written, no service may
    // remain without one.
    secrets->failWrites = true;
    open(ProviderQrScanMode::config);
    camera.frame({code});
    ASSERT_TRUE(settled());
    EXPECT_EQ(lastAlertText(), HostText::key(QStringLiteral("i18n.import_failed_try_again")));
    EXPECT_EQ(services(), 0u);
    // A busy scanner drops frames, so the rescan below could not work if this did not hold.
    ASSERT_FALSE(state->busy());

    secrets->failWrites = false;
    camera.frame({code});
    // Waits for the close alone, since settled() would return immediately on the alert left from
    // the first attempt.
    ASSERT_TRUE(spinUntil([&] { return !host.closedWith.empty(); }));
    const std::vector<ProviderConfig> stored = await(temp.store->providers());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(await(temp.store->apiKey(stored[0].id)), QStringLiteral("sk-rescan"));
}

TEST_F(ProviderQrScannerStateTest, TheSameCodeOnTwoVisitsStoresTwoServices) {
    const QString code = scannedJson(QStringLiteral("sk-twice"));
    for (int visit = 0; visit < 2; ++visit) {
        // Without a fresh host, the close recorded on the first visit would satisfy the second
        // visit's wait before its import had finished.
        host = FakePageHost();
        open(ProviderQrScanMode::config);
        camera.frame({code});
        ASSERT_TRUE(spinUntil([&] { return !host.closedWith.empty(); }));
    }
    const std::vector<ProviderConfig> stored = await(temp.store->providers());
    ASSERT_EQ(stored.size(), 2u);
    // Imports are not matched by content: an identical code gets a new id, and its key is stored
    // under that id.
    EXPECT_NE(stored[0].id, stored[1].id);
    EXPECT_EQ(await(temp.store->apiKey(stored[1].id)), QStringLiteral("sk-twice"));
}

TEST_F(ProviderQrScannerStateTest, APageClosedWhileTheServiceIsStoredDoesNothingMore) {
    open(ProviderQrScanMode::config);
    camera.frame({scannedJson(QStringLiteral("sk-late"))});
    // Destroying the scanner doesn't cancel the save, so the service still appears, but its
    // completion must no longer reach the host.
    state.reset(); // the save is on the database thread now
    EXPECT_EQ(camera.releases, 1);
    ASSERT_TRUE(spinUntil([&] { return services() == 1u; }));
    // Delivers completions still queued for this thread, so that a late close or alert would show
    // up in the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.closedWith.empty());
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(ProviderQrScannerStateTest, AControllerGoneWhileItsAlertIsHeldMakesNoFurtherCall) {
    host.holdAnswers = true;
    open(ProviderQrScanMode::apiKey);
    camera.frame({QStringLiteral("{\"a\": 1}")});
    ASSERT_EQ(host.heldCount(), 1);
    // Taken while the alert is open, so any start caused by its late answer would change the
    // count.
    const int starts = camera.starts;
    state.reset();
    ASSERT_TRUE(host.releaseHeld(0));
    EXPECT_EQ(camera.starts, starts);
    EXPECT_EQ(host.alerts.size(), 1u);
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(ProviderQrScannerStateTest, TheCameraFollowsTheLifeCycle) {
    open(ProviderQrScanMode::apiKey);
    lifecycle.set(AppLifecycleState::inactive);
    EXPECT_EQ(camera.stops, 1);
    // The camera was already stopped on inactive, so going deeper into the background must not
    // stop it again.
    for (const auto quiet :
         {AppLifecycleState::hidden, AppLifecycleState::paused, AppLifecycleState::detached}) {
        lifecycle.set(quiet);
    }
    EXPECT_EQ(camera.starts, 1);
    EXPECT_EQ(camera.stops, 1);
    lifecycle.set(AppLifecycleState::resumed);
    EXPECT_EQ(camera.starts, 2);

    // Nothing while the camera has not come up, nor after a denied permission.
    for (const QrCameraState still : {QrCameraState{false, std::nullopt},
                                      QrCameraState{true, QrCameraError::permissionDenied}}) {
        // In both states a full inactive and resumed round leaves the counts at 2 starts and 1
        // stop.
        camera.setState(still);
        lifecycle.set(AppLifecycleState::inactive);
        lifecycle.set(AppLifecycleState::resumed);
    }
    EXPECT_EQ(camera.starts, 2);
    EXPECT_EQ(camera.stops, 1);
    // Another failure still follows the life cycle.
    camera.setState({true, QrCameraError::unavailable});
    lifecycle.set(AppLifecycleState::resumed);
    EXPECT_EQ(camera.starts, 3);
}

TEST_F(ProviderQrScannerStateTest, AnAlertClosedInTheBackgroundStartsTheCameraOnlyOnResume) {
    host.holdAnswers = true;
    open(ProviderQrScanMode::apiKey);
    // The empty code is ignored; it is the "{}" after it that raises the one held alert.
    camera.frame({QStringLiteral("")});
    camera.frame({QStringLiteral("{}")});
    ASSERT_EQ(host.heldCount(), 1);
    // Resumed while busy: no start.
    lifecycle.set(AppLifecycleState::resumed);
    EXPECT_EQ(camera.starts, 1);
    lifecycle.set(AppLifecycleState::paused);
    // Closing the alert ends the busy phase but must not start the camera in the background. The
    // count goes from 1 to 2 only with the resume that follows.
    ASSERT_TRUE(host.releaseHeld(0));
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(camera.starts, 1);
    lifecycle.set(AppLifecycleState::resumed);
    EXPECT_EQ(camera.starts, 2);
}

TEST_F(ProviderQrScannerStateTest, TheBackButtonClosesWithoutAResultInBothModes) {
    for (const auto mode : {ProviderQrScanMode::config, ProviderQrScanMode::apiKey}) {
        host = FakePageHost();
        open(mode).back();
        ASSERT_EQ(host.closedWith.size(), 1u);
        // An empty std::any tells the caller that nothing was scanned, distinct from both the
        // QString and the bool result.
        EXPECT_FALSE(host.closedWith[0].has_value());
    }
    EXPECT_EQ(services(), 0u);
}

using ProviderQrScannerKeychain = KeychainChatStoreTest;

TEST_F(ProviderQrScannerKeychain, AnImportedKeyGoesToTheSecretServiceOnly) {
    // The random part makes the key unique to this run, while the fixed prefix gives the database
    // check something to search for.
    const QString key = QStringLiteral("sk-scan-") + QUuid::createUuid().toString(QUuid::Id128);
    FakeQrCodeCamera camera;
    FakePageHost host;
    FakeAppLifecycle lifecycle;
    // Built without open(), so opened() is never called here; frames are handled from construction
    // on.
    ProviderQrScannerState state(ProviderQrScanMode::config, camera, *temp.store, host, lifecycle);
    camera.frame({scannedJson(key)});
    ASSERT_TRUE(spinUntil([&] { return !host.closedWith.empty() || !host.alerts.empty(); }));
    ASSERT_TRUE(host.alerts.empty());
    const std::vector<ProviderConfig> stored = await(temp.store->providers());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(await(temp.store->apiKey(stored[0].id)) == key);
    const QString entry = secretEntries::provider(stored[0].id);
    EXPECT_TRUE(testsupport::secretToolSearch(serviceName, entry).contains(entry));
    // With SQLite's write-ahead log, recent changes may be only in the -wal file, so both files
    // are searched. A file that can't be opened, such as an absent log, is skipped.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(temp.databasePath() + suffix);
        if (file.open(QIODevice::ReadOnly)) {
            // Checked without printing either side, so a failure never shows the key.
            EXPECT_FALSE(file.readAll().contains("sk-scan-")) << suffix.toStdString();
        }
    }
}

} // namespace
