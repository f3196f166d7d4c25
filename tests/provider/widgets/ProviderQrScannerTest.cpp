/*
 * Runs the QR scanner page against a fake camera and checks what it answers and what it draws. Two
 * tests push the scanner onto a page stack, feed the camera frames or click the back button, and
 * read the result from the callback given to the push. The third builds the page directly, steps
 * the camera through its states and samples pixels of the grabbed image. Pages within one test
 * share the fixture's camera and store, so state left in either carries over to the next page.
 */
#include "provider/widgets/ProviderQrScanner.h"

#include "provider/ProviderQrScannerState.h"
#include "ui/AppTheme.h"
#include "ui/IosKit.h"
#include "ui/WidgetPageHost.h"

#include "support/EnglishTexts.h"
#include "support/FakeAppLifecycle.h"
#include "support/FakeClipboard.h"
#include "support/FakeLinkOpener.h"
#include "support/FakeQrCodeCamera.h"
#include "support/FakeSecretStore.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/widgets/GalleryFrames.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Members are destroyed in reverse order, so the stack, declared last, goes first, while the fakes
// its pages were built with still exist.
class ProviderQrScannerTest : public testing::Test {
protected:
    ProviderQrScannerTest() {
        temp.store->setSecretStore(std::make_shared<FakeSecretStore>());
        stack.resize(430, 800);
        stack.show();
    }

    ProviderQrScannerParts parts() {
        // The host factory captures the fixture, so pages made from these parts must not outlive
        // it.
        return {camera, *temp.store, lifecycle, [this](QWidget* page) -> std::unique_ptr<PageHost> {
                    return std::make_unique<WidgetPageHost>(page, pages, links, clipboard, clock);
                }};
    }
    // Null when the stack is empty or its top page is of another type.
    ProviderQrScanner* top() const { return qobject_cast<ProviderQrScanner*>(stack.topPage()); }

    PlatformGuard macOS{PlatformKind::macOS};
    TempChatStore temp;
    FakeQrCodeCamera camera;
    FakeAppLifecycle lifecycle;
    PageTable pages;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    ManualClock clock;
    PageStack stack{new QWidget};
};

TEST_F(ProviderQrScannerTest, KeyModeAnswersTheScannedKeyThroughThePageStack) {
    std::optional<QString> answer;
    int calls = 0;
    stack.push(providerKeyScannerRoute(parts()), nullptr, [&](std::optional<QString> key) {
        ++calls;
        answer = key;
    });
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(camera.starts, 1); // started as the page showed
    EXPECT_EQ(top()->findChild<IosAppBar*>()->titleText()->key(), QStringLiteral("i18n.scan_key"));
    EXPECT_EQ(top()->topHint()->key(), QStringLiteral("i18n.scanned_content_is_only_used"));
    EXPECT_EQ(top()->bottomHint()->key(), QStringLiteral("i18n.check_the_scanned_key_before"));
    // The spaces around the text are trimmed from the answer. The callback has run by the time
    // frame() returns, so no waiting is needed here.
    camera.frame({QStringLiteral(" sk-scanned ")});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answer, std::optional<QString>(QStringLiteral("sk-scanned")));
    EXPECT_EQ(stack.depth(), 0);
    // Deferred deletions run only when the event loop or this call delivers them. The camera's
    // release is counted after the closed page is really gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(camera.releases, 1);
}

TEST_F(ProviderQrScannerTest, ConfigModeAnswersTrueOnceStoredAndBackAnswersNoneInBothModes) {
    std::optional<bool> stored;
    stack.push(providerServiceScannerRoute(parts()), nullptr,
               [&](std::optional<bool> result) { stored = result; });
    EXPECT_EQ(top()->bottomHint()->key(), QStringLiteral("i18n.the_qr_code_must_contain"));
    camera.frame({QStringLiteral(R"({"name": "n", "protocol": "openai_chat", )"
                                 R"("baseUrl": "https://api.example.com/v1", "model": "m", )"
                                 R"("apiKey": "k"})")});
    // Unlike a key, a scanned service is answered only after the store has saved it, which takes
    // turns of the event loop.
    ASSERT_TRUE(spinUntil([&] { return stored.has_value(); }));
    EXPECT_TRUE(*stored);

    int closed = 0;
    // Both results start with a value, so an empty one afterwards proves that the callback wrote
    // it.
    std::optional<QString> key = QStringLiteral("unset");
    stack.push(providerKeyScannerRoute(parts()), nullptr, [&](std::optional<QString> result) {
        ++closed;
        key = result;
    });
    std::optional<bool> service = true;
    stack.push(providerServiceScannerRoute(parts()), nullptr, [&](std::optional<bool> result) {
        ++closed;
        service = result;
    });
    // The service scanner lies on top of the key scanner. The first click closes the service
    // scanner and the second the key scanner, so the bar must be looked up anew each time.
    for (int i = 0; i < 2; ++i) {
        auto* bar = top()->findChild<IosAppBar*>();
        QTest::mouseClick(bar->findChild<IosNavButton*>(), Qt::LeftButton);
    }
    EXPECT_EQ(closed, 2);
    EXPECT_FALSE(key.has_value());
    EXPECT_FALSE(service.has_value());
    // The one service is from the scan above; going back stored nothing.
    EXPECT_EQ(await(temp.store->providers()).size(), 1u);
}

TEST_F(ProviderQrScannerTest, PhonesHintByModeAndTheCameraAreaShowsItsStates) {
    const EnglishTexts english; // the shots show texts, not keys
    // Takes over from the fixture's macOS guard for this test, because the top hints differ on
    // phones.
    PlatformGuard phone(PlatformKind::iOS);
    const GalleryFrames frames{};
    struct Look {
        bool dark;
        const char* name;
    };
    struct CameraCase {
        QrCameraState state;
        const char* name;
        // Only compared with nullptr, so "x" merely marks that some text is expected.
        const char* statusKey; // nullptr: no text
    };
    // The palette is shared by the whole application, so it is put back after the last look.
    const IosPalette saved = IosColors::current();
    for (const Look look : {Look{false, "light"}, Look{true, "dark"}}) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        for (const auto mode : {ProviderQrScanMode::apiKey, ProviderQrScanMode::config}) {
            ProviderQrScanner page(mode, parts());
            page.resize(430, 800);
            page.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
            EXPECT_EQ(page.topHint()->key(), mode == ProviderQrScanMode::apiKey
                                                 ? QStringLiteral("i18n.scan_a_qr_code_containing")
                                                 : QStringLiteral("i18n.scan_full_config_qr_hint"));
            for (const CameraCase& c :
                 {CameraCase{{false, std::nullopt}, "starting", nullptr},
                  CameraCase{{true, QrCameraError::permissionDenied}, "denied", "x"},
                  CameraCase{{true, QrCameraError::unavailable}, "unavailable", "x"}}) {
                camera.setState(c.state);
                // Lets the page react to the new state before it is grabbed.
                QApplication::processEvents();
                frames.hold();
                const QImage image = page.grab().toImage();
                frames.save(image, QStringLiteral("scanner-%1-%2-%3")
                                       .arg(mode == ProviderQrScanMode::apiKey ? "key" : "service",
                                            c.name, look.name));
                QWidget* area = page.cameraArea();
                // The image covers the whole page, so the centre is mapped from the camera area to
                // page coordinates.
                const QPoint centre = area->mapTo(&page, area->rect().center());
                // Positions are in logical units while the image is in device pixels: with a ratio
                // of 2, the point (100, 50) is read at pixel (200, 100).
                const qreal dpr = image.devicePixelRatio();
                // The aiming frame's left border, above the status line; black inside and out.
                const QPoint border = centre - QPoint(119, 60);
                EXPECT_EQ(image.pixelColor(border * dpr), QColor(Qt::white)) << c.name;
                EXPECT_EQ(image.pixelColor((border + QPoint(8, 0)) * dpr), QColor(Qt::black));
                EXPECT_EQ(image.pixelColor((border - QPoint(8, 0)) * dpr), QColor(Qt::black));
                // The status text draws white in the middle only with an error.
                bool white = false;
                // The search reaches 100 to each side and the frame's border lies 119 from the
                // centre, so the white border can't be mistaken for text.
                for (int x = -100; x <= 100 && !white; ++x) {
                    for (int y = -10; y <= 10 && !white; ++y) {
                        white = image.pixelColor((centre + QPoint(x, y)) * dpr) == Qt::white;
                    }
                }
                EXPECT_EQ(white, c.statusKey != nullptr) << c.name;
            }
            // The camera outlives this page. Without the reset, the next page would begin with the
            // last error.
            camera.setState({true, std::nullopt});
        }
    }
    applyAppTheme(saved);
}

} // namespace
