#include "support/KitGallery.h"

#include "settings/AppLaunchArtwork.h"
#include "support/ManualClock.h"

#include "core/AppPaths.h"
#include "ui/AppRoutes.h"
#include "ui/AppTheme.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Look {
    PaletteSkin skin;
    bool dark;
    const char* name;
};

// Puts back the theme a test found, also when an assertion ends the test early.
class ThemeGuard final {
public:
    ThemeGuard() = default;
    ~ThemeGuard() {
        applyAppTheme(saved_);
        qApp->setStyleSheet(QString());
    }
    ThemeGuard(const ThemeGuard&) = delete;
    ThemeGuard& operator=(const ThemeGuard&) = delete;

private:
    IosPalette saved_ = IosColors::current();
};

// Lets the widget paint, holds it on screen for TAVRINE_GALLERY_HOLD_MS when set, and grabs it.
// When TAVRINE_GALLERY_DIR names a folder the frame is saved there as <name>.png for a look by
// eye.
QImage grabbed(QWidget& widget, const QString& name) {
    QApplication::processEvents();
    if (const int holdMs = qEnvironmentVariableIntValue("TAVRINE_GALLERY_HOLD_MS"); holdMs > 0) {
        QTest::qWait(holdMs);
    }
    const QImage image = widget.grab().toImage();
    if (const QString folder = qEnvironmentVariable("TAVRINE_GALLERY_DIR"); !folder.isEmpty()) {
        image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
    return image;
}

// Renders the gallery in every skin, light and dark, with its menu and modal open.
TEST(KitGallery, RendersEverySkinAndAppearance) {
    const ThemeGuard theme;
    const Look looks[] = {
        {PaletteSkin::blue, false, "blue-light"},     {PaletteSkin::blue, true, "blue-dark"},
        {PaletteSkin::wechat, false, "wechat-light"}, {PaletteSkin::wechat, true, "wechat-dark"},
        {PaletteSkin::teal, false, "teal-light"},     {PaletteSkin::violet, true, "violet-dark"}};
    for (const Look& look : looks) {
        applyAppTheme(IosColors::resolve(look.skin, look.dark));
        QWidget window;
        window.resize(1100, 760);
        auto* gallery = new KitGallery;
        auto* frame = new DesktopDetailFrame(gallery, &window);
        frame->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(gallery->geometry(), QRect(90, 0, 920, 760));
        const auto save = [&](const char* suffix) {
            EXPECT_FALSE(grabbed(window, QString::fromUtf8(look.name) + suffix).isNull());
        };
        save("");
        gallery->openMenu();
        QWidget* menu = window.findChild<QWidget*>(QStringLiteral("desktop-popup-menu"));
        ASSERT_NE(menu, nullptr);
        save("-menu");
        QTest::keyClick(menu, Qt::Key_Escape);
        gallery->openModal();
        save("-modal");
    }
}

// The launch artwork in light, dark and the wechat skin, mid-entrance and settled.
TEST(KitGallery, LaunchArtworkRendersInEveryLook) {
    const ThemeGuard theme;
    const Look looks[] = {{PaletteSkin::blue, false, "gate-light"},
                          {PaletteSkin::blue, true, "gate-dark"},
                          {PaletteSkin::wechat, false, "gate-wechat-light"},
                          {PaletteSkin::wechat, true, "gate-wechat-dark"}};
    for (const Look& look : looks) {
        applyAppTheme(IosColors::resolve(look.skin, look.dark));
        appPaths::configure(
            {QDir::tempPath(), QDir::tempPath(), QStringLiteral(TAVRINE_ASSETS_DIR)});
        motion::setAnimationsEnabledOverride([] { return true; });
        ManualClock clock;
        AppLaunchArtwork artwork(clock, clock);
        artwork.resize(1100, 760);
        artwork.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&artwork));
        for (const int at : {120, 650}) {
            clock.advance(at - (clock.nowMs() - 1'700'000'000'000));
            artwork.update();
            const QImage image = grabbed(artwork, QStringLiteral("%1-%2").arg(look.name).arg(at));
            // The page background fills the corners.
            EXPECT_EQ(image.pixelColor(2, 2), IosColors::current().background);
        }
    }
    motion::setAnimationsEnabledOverride({});
}

} // namespace
