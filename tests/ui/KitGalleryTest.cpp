/*
 * Renders the widget gallery and the launch artwork under several palettes, saves each shot as a
 * frame and compares chosen pixels and positions with the active palette and the window. Each test
 * copies the current palette, loops over a table of looks, applies the theme before it builds a
 * new window, and puts the palette back at the end. Within a look the order matters: an overlay is
 * opened, grabbed, checked and then closed before the next one opens. Positions are given in
 * widget coordinates and mapped to image pixels before a colour is read.
 */
#include "support/widgets/KitGallery.h"
#include "support/widgets/GalleryFrames.h"

#include "settings/widgets/AppLaunchArtwork.h"
#include "support/EnglishTexts.h"
#include "support/ManualClock.h"
#include "support/ModalBarrier.h"
#include "support/PlatformGuard.h"

#include "core/AppPaths.h"
#include "ui/AppRoutes.h"
#include "ui/AppTheme.h"
#include "ui/IosActionButton.h"
#include "ui/IosActionList.h"
#include "ui/IosAlert.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosSegmented.h"
#include "ui/IosSnackBar.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// One row of a look table. The name is the stem of the saved frame's file name and labels a failed
// colour check, so it must differ from row to row or one frame would take another's name.
struct KitLook {
    PaletteSkin skin;
    bool dark;
    const char* name;
};

// Renders the gallery in every skin, light and dark, with its menu and modal open.
TEST(KitGallery, RendersEverySkinAndAppearance) {
    // Held by value, not by reference, because applyAppTheme() below changes what current()
    // returns and the old palette is needed again at the end.
    const IosPalette saved = IosColors::current();
    const GalleryFrames frames{};
    const KitLook kitLooks[] = {
        {PaletteSkin::blue, false, "blue-light"},     {PaletteSkin::blue, true, "blue-dark"},
        {PaletteSkin::wechat, false, "wechat-light"}, {PaletteSkin::wechat, true, "wechat-dark"},
        {PaletteSkin::teal, false, "teal-light"},     {PaletteSkin::violet, true, "violet-dark"}};
    for (const KitLook& look : kitLooks) {
        applyAppTheme(IosColors::resolve(look.skin, look.dark));
        QWidget window;
        window.resize(1100, 760);
        auto* gallery = new KitGallery;
        auto* frame = new DesktopDetailFrame(gallery, &window);
        frame->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The page is 920 wide and centred in the 1100 wide window: (1100 - 920) / 2 = 90 on each
        // side, with the full height of 760.
        EXPECT_EQ(gallery->geometry(), QRect(90, 0, 920, 760));
        // Read after applyAppTheme(), so the expected colours are those of the look in this round.
        const IosPalette& colours = IosColors::current();
        // Takes one shot: pending layout and paint events are handled first, so that a menu or
        // modal opened just before is in the picture. The frame is saved as name plus suffix, such
        // as "blue-light-menu", and the image is returned for the pixel checks.
        const auto grab = [&](const char* suffix) {
            QApplication::processEvents();
            frames.hold();
            const QImage image = window.grab().toImage();
            frames.save(image, QString::fromLatin1(look.name) + QLatin1String(suffix));
            return image;
        };
        // A pixel of the frame at a point of one of its widgets.
        const auto at = [&](const QImage& image, const QWidget* widget, QPoint point) {
            // mapTo() gives device-independent coordinates, while a grab on a scaled screen holds
            // more pixels. At a ratio of 2, the point (40, 400) is read from pixel (80, 800).
            return image.pixelColor(widget->mapTo(&window, point) * image.devicePixelRatio());
        };
        const QPoint margin(40, 400); // beside the 920 wide page, on the frame

        // The look's roles: the page background, the section boxes and the app bar on the
        // surface, the primary button in the skin's accent.
        const QImage page = grab("");
        EXPECT_EQ(at(page, &window, margin), colours.background) << look.name;
        const QList<QWidget*> boxes =
            gallery->findChildren<QWidget*>(QStringLiteral("ios-section-box"));
        // A box without rows is needed because its centre is then bare surface; in a filled box
        // the same point could hit a row's text or icon.
        const auto empty = std::find_if(boxes.begin(), boxes.end(), [](const QWidget* box) {
            return box->findChildren<IosRow*>().isEmpty();
        });
        ASSERT_NE(empty, boxes.end());
        const QWidget* emptyBox = *empty;
        EXPECT_EQ(at(page, emptyBox, emptyBox->rect().center()), colours.surface) << look.name;
        EXPECT_EQ(at(page, emptyBox, {0, 0}), colours.background) << look.name; // rounded
        EXPECT_EQ(at(page, gallery, {gallery->width() / 2, 4}), colours.surface) << look.name;
        const QList<IosPrimaryButton*> buttons = gallery->findChildren<IosPrimaryButton*>();
        ASSERT_EQ(buttons.size(), 2);
        // One of the two buttons may be disabled, and the accent is expected of the enabled one.
        // Picking by state keeps the check independent of the order in which findChildren()
        // returns them.
        const IosPrimaryButton* save = buttons[0]->isEnabled() ? buttons[0] : buttons[1];
        EXPECT_EQ(at(page, save, {20, 25}), colours.blue) << look.name;

        // The menu sits on the surface and leaves the page undimmed.
        gallery->openMenu();
        // Searched from the window, not from the gallery, so the menu is found wherever in the
        // window it is parented.
        QWidget* menu = window.findChild<QWidget*>(QStringLiteral("desktop-popup-menu"));
        ASSERT_NE(menu, nullptr);
        const QImage withMenu = grab("-menu");
        EXPECT_EQ(at(withMenu, menu, {menu->width() / 2, 2}), colours.surface) << look.name;
        EXPECT_EQ(at(withMenu, &window, margin), colours.background) << look.name;
        // Escape goes to the menu before the modal opens, so that the next shot is about the modal
        // alone.
        QTest::keyClick(menu, Qt::Key_Escape);

        // The modal dims the page with its barrier; its card is not dimmed.
        gallery->openModal();
        const QImage withModal = grab("-modal");
        // The expected colour is worked out for the image's own pixel format, so that blending the
        // barrier over the background is compared like for like.
        EXPECT_EQ(at(withModal, &window, margin),
                  testsupport::throughBarrier(colours.background, withModal.format()))
            << look.name;
        const QWidget* card = window.findChild<QWidget*>(QStringLiteral("gallery-modal-card"));
        ASSERT_NE(card, nullptr);
        // Four pixels in from the card's left edge, half-way down. The card is expected in the
        // plain background colour, the same one that the margin shows only through the barrier.
        EXPECT_EQ(at(withModal, card, {4, card->height() / 2}), colours.background) << look.name;
    }
    // The palette and the application's style sheet belong to the whole process, so what the last
    // look left would carry over into the tests that run after this one.
    applyAppTheme(saved);
    qApp->setStyleSheet(QString());
}

// The launch artwork in light, dark and the wechat skin, mid-entrance and settled.
TEST(KitGallery, LaunchArtworkRendersInEveryLook) {
    const IosPalette saved = IosColors::current();
    const GalleryFrames frames{};
    const KitLook kitLooks[] = {{PaletteSkin::blue, false, "gate-light"},
                                {PaletteSkin::blue, true, "gate-dark"},
                                {PaletteSkin::wechat, false, "gate-wechat-light"},
                                {PaletteSkin::wechat, true, "gate-wechat-dark"}};
    for (const KitLook& look : kitLooks) {
        applyAppTheme(IosColors::resolve(look.skin, look.dark));
        // Two folders point at the temporary directory and the third at the assets directory that
        // the build passes in, so the artwork is drawn from the project's own assets.
        appPaths::configure(
            {QDir::tempPath(), QDir::tempPath(), QStringLiteral(TAVRINE_ASSETS_DIR)});
        // Forces animations on whatever the machine's settings are; otherwise the shot at 120 ms
        // might not show the entrance under way.
        motion::setAnimationsEnabledOverride([] { return true; });
        ManualClock clock;
        // One manual clock fills both parameters, so the artwork's time moves through advance()
        // below and not with real time. That makes the shots repeatable.
        AppLaunchArtwork artwork(clock, clock);
        artwork.resize(1100, 760);
        artwork.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&artwork));
        for (const int at : {120, 650}) {
            // advance() takes a step, while the loop value is the time since the clock's start at
            // 1'700'000'000'000. The first round steps 120 - 0 = 120 ms and the second 650 - 120 =
            // 530 ms. The loop values must therefore rise, or the step would be negative.
            clock.advance(at - (clock.nowMs() - 1'700'000'000'000));
            // update() only schedules a repaint; processEvents() then delivers it before the grab.
            artwork.update();
            QApplication::processEvents();
            frames.hold();
            const QImage image = artwork.grab().toImage();
            // The page background fills the corners.
            EXPECT_EQ(image.pixelColor(2, 2), IosColors::current().background);
            frames.save(image, QStringLiteral("%1-%2").arg(look.name).arg(at));
        }
    }
    // Replaces the forced setting with an empty function, so later tests don't run with animations
    // switched on by this one.
    motion::setAnimationsEnabledOverride({});
    applyAppTheme(saved);
    qApp->setStyleSheet(QString());
}

// The form blocks, the key-help sections, the alert, the action list and the snack bar in
// light and dark, on the desktop and as a phone shows them.
TEST(KitGallery, SettingsBlocksRenderLightAndDark) {
    const EnglishTexts english; // the shots show texts, not keys
    const IosPalette saved = IosColors::current();
    const GalleryFrames frames{};
    struct Case {
        bool dark;
        PlatformKind platform;
        const char* name;
    };
    for (const Case& look : {Case{false, PlatformKind::linuxDesktop, "blocks-light"},
                             Case{true, PlatformKind::linuxDesktop, "blocks-dark"},
                             Case{false, PlatformKind::iOS, "blocks-phone-light"},
                             Case{true, PlatformKind::iOS, "blocks-phone-dark"}}) {
        // Set before the theme and the widgets, which are built for this platform. As it is
        // declared ahead of the window, it is destroyed after it, so the widgets are also torn
        // down under the same platform.
        const PlatformGuard platform(look.platform);
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        const bool phone = look.platform == PlatformKind::iOS;
        QWidget window;
        window.resize(phone ? 430 : 1100, 1500);
        // Placed straight into the window without the desktop frame, so the page fills the full
        // width on both platforms.
        auto* gallery = new KitGallery(&window);
        gallery->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const IosPalette& colours = IosColors::current();
        const auto grab = [&](const char* suffix) {
            QApplication::processEvents();
            frames.hold();
            const QImage image = window.grab().toImage();
            frames.save(image, QString::fromLatin1(look.name) + QLatin1String(suffix));
            return image;
        };
        const auto at = [&](const QImage& image, const QWidget* widget, QPoint point) {
            return image.pixelColor(widget->mapTo(&window, point) * image.devicePixelRatio());
        };

        const QImage page = grab("");
        const QList<IosTextField*> fields = gallery->findChildren<IosTextField*>();
        ASSERT_EQ(fields.size(), 2);
        // displayText() is what the field shows, not what it holds: a masked value of 14
        // characters reads as 14 bullets.
        EXPECT_EQ(fields[1]->edit()->displayText(), QString(14, QChar(0x2022)));
        EXPECT_EQ(at(page, fields[0]->edit(), {2, 2}), colours.surface) << look.name;
        ASSERT_EQ(gallery->findChildren<IosSegmentedControl*>().size(), 1);
        // Two key-help sections: with the console row, and the guide row alone.
        const QList<IosSection*> sections = gallery->findChildren<IosSection*>();
        // Returns the number of rows in the index-th section headed by the key-help text. The &&
        // chain raises the counter for matching headers only: for index 1 the first match compares
        // 0 and the second compares 1, which is the hit. With too few matches it returns -1, which
        // fails the check instead of passing for an empty section.
        const auto helpRows = [&](int index) {
            int seen = 0;
            for (IosSection* section : sections) {
                if (section->headerText() != nullptr &&
                    section->headerText()->key() == QStringLiteral("i18n.get_api_key") &&
                    seen++ == index) {
                    return section->findChildren<IosRow*>().size();
                }
            }
            return qsizetype(-1);
        };
        EXPECT_EQ(helpRows(0), 2);
        EXPECT_EQ(helpRows(1), 1);

        gallery->openAlert();
        const QImage withAlert = grab("-alert");
        const auto* alert = window.findChild<IosAlert*>();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(at(withAlert, alert, {alert->width() / 2, 6}), colours.surface) << look.name;
        // One pixel of tolerance, because QRect::center() rounds when a height is even.
        EXPECT_NEAR(alert->geometry().center().y(), window.rect().center().y(), 1);
        QTest::keyClick(alert->parentWidget(), Qt::Key_Escape);
        // Widgets released with deleteLater() go away when their deferred delete event is
        // delivered, and processEvents() doesn't do that here. Without this flush a closed alert
        // could still be in the window for the next shot.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        gallery->openActionList();
        grab("-actions");
        auto* list = window.findChild<IosActionList*>();
        ASSERT_NE(list, nullptr);
        // Only the phone's sheet has its position checked: it must sit flush with the bottom of
        // the window.
        if (phone) {
            EXPECT_EQ(list->geometry().bottom(), window.rect().bottom());
        }
        // Cancel ends the list, so that the snack bar's shot is taken without it.
        QTest::mouseClick(list->cancelButton(), Qt::LeftButton);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        gallery->showSnackBar();
        const QImage withBar = grab("-snackbar");
        const auto* bar = window.findChild<IosSnackBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->geometry().center().x(), window.rect().center().x());
    }
    applyAppTheme(saved);
    qApp->setStyleSheet(QString());
}

} // namespace
