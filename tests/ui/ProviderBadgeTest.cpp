/*
 * Checks provider badges: which letter stands for a name, when an icon replaces it, which ground
 * colour is painted and when a drawn pixmap is used again. Most checks go through the static
 * render(), which is handed its palette, and sample pixels of the result; the last test paints the
 * widget, which takes the current palette instead. The fixture points the application folders at a
 * temporary directory and the build's assets for the length of each test.
 */
#include "provider/widgets/ProviderBadge.h"

#include "core/AppPaths.h"
#include "core/ProviderPreset.h"
#include "ui/IosColors.h"

#include "support/widgets/PaletteGuard.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Side of the square badge. The sample points are derived from it, so the ground is read at (4,
// 20) and the middle runs from 10 to 29.
constexpr int edge = 40;

class ProviderBadgeTest : public ::testing::Test {
protected:
    // The current folders are copied in the initialiser, before the body replaces them. The
    // destructor's body puts them back before the members are destroyed, so the folders no longer
    // name the temporary directory when it is removed.
    ProviderBadgeTest()
        : saved_(appPaths::folders()) {
        appPaths::configure({temp_.path(), temp_.path(), QStringLiteral(TAVRINE_ASSETS_DIR)});
    }
    ~ProviderBadgeTest() override { appPaths::configure(saved_); }

    // Renders at a ratio of 1.0, so image pixels and badge coordinates are the same and the sample
    // points need no scaling.
    static QImage image(const QString& name, std::optional<QString> preset, bool dark) {
        return ProviderBadge::render(name, preset, edge, 1.0,
                                     IosColors::resolve(PaletteSkin::blue, dark))
            .toImage();
    }
    // Between the hairline and the icon's inset, half-way down the left edge.
    static QColor ground(const QImage& badge) { return badge.pixelColor(4, edge / 2); }

private:
    QTemporaryDir temp_;
    appPaths::Folders saved_;
};

// A letter is a whole grapheme, not one code unit: "e" with a combining accent keeps the accent
// when raised to upper case, and the two regional indicators of a flag stay together. A lone
// combining mark or a direction control is taken as it stands.
TEST_F(ProviderBadgeTest, TheLetterIsTheFirstGraphemeInUpperCase) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"openrouter", "O"},
        {"", "?"},
        {"e\u0301cole", "E\u0301"},
        {"\u0301abc", "\u0301"},
        {"\U0001F600 Smile", "\U0001F600"},
        {"\U0001F1EB\U0001F1F7 France", "\U0001F1EB\U0001F1F7"},
        {"\u202Eevil", "\u202E"},
        {"\u00e9t\u00e9", "\u00c9"},
    };
    for (const auto& [name, letter] : cases) {
        EXPECT_EQ(ProviderBadge::letterFor(name), letter) << name.toStdString();
    }
}

TEST_F(ProviderBadgeTest, EveryPresetShowsItsIconAndAnUnknownOneTheLetter) {
    for (const ProviderPreset& preset : providerPresets()) {
        EXPECT_TRUE(ProviderBadge(QStringLiteral("x"), preset.id, edge).showsIcon())
            << preset.id.toStdString();
    }
    EXPECT_FALSE(ProviderBadge(QStringLiteral("x"), QStringLiteral("nope"), edge).showsIcon());
    EXPECT_FALSE(ProviderBadge(QStringLiteral("x"), std::nullopt, edge).showsIcon());
    // An unknown preset draws exactly what no preset draws.
    EXPECT_EQ(image("Zed", QStringLiteral("nope"), false), image("Zed", std::nullopt, false));
}

// The table covers three kinds of ground: moonshot keeps one colour in both appearances, openai
// changes from white to dark grey, and a badge without a preset takes the palette's blue.
TEST_F(ProviderBadgeTest, TheGroundFollowsThePresetAndThePalette) {
    const IosPalette light = IosColors::resolve(PaletteSkin::blue, false);
    const IosPalette dark = IosColors::resolve(PaletteSkin::blue, true);
    struct Case {
        std::optional<QString> preset;
        bool dark;
        QColor expected;
    };
    const std::vector<Case> cases = {
        {QString("moonshot"), false, QColor(0x161B2B)},
        {QString("moonshot"), true, QColor(0x161B2B)},
        {QString("openai"), false, QColor(Qt::white)},
        {QString("openai"), true, QColor(0x1C1C1E)},
        {std::nullopt, false, light.blue},
        {std::nullopt, true, dark.blue},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IosColors::hex(ground(image("Name", c.preset, c.dark))),
                  IosColors::hex(c.expected))
            << c.preset.value_or("none").toStdString() << (c.dark ? " dark" : " light");
    }
}

TEST_F(ProviderBadgeTest, TheIconAndTheLetterArePaintedInside) {
    for (const bool dark : {false, true}) {
        const QImage icon = image("Name", QStringLiteral("deepseek"), dark);
        const QImage letter = image("Name", std::nullopt, dark);
        // The letter's ink is black on the dark palette and white on the light one. The comparison
        // is exact, so softened edge pixels are not counted.
        const QColor ink = dark ? QColor(Qt::black) : QColor(Qt::white);
        int iconPixels = 0;
        int inkPixels = 0;
        // Looks at the middle half in each direction, 20 by 20 or 400 pixels. More than 20
        // differing ones are asked for, so a few stray pixels don't pass for a drawing.
        for (int y = edge / 4; y < 3 * edge / 4; ++y) {
            for (int x = edge / 4; x < 3 * edge / 4; ++x) {
                iconPixels += icon.pixelColor(x, y) != ground(icon) ? 1 : 0;
                inkPixels += letter.pixelColor(x, y) == ink ? 1 : 0;
            }
        }
        EXPECT_GT(iconPixels, 20) << dark;
        EXPECT_GT(inkPixels, 20) << dark;
        // The corners are cut: the very corner pixel stays clear.
        EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);
    }
}

// QPixmap::cacheKey() is shared by copies of one pixmap and differs between separately drawn ones.
// Equal keys therefore show that the stored badge was returned, and changing the letter, palette,
// size or ratio must each give a new one.
TEST_F(ProviderBadgeTest, EachBadgeIsRasterisedOncePerLook) {
    const IosPalette light = IosColors::resolve(PaletteSkin::blue, false);
    const IosPalette dark = IosColors::resolve(PaletteSkin::blue, true);
    const auto key = [](const QString& name, std::optional<QString> preset, int size, qreal ratio,
                        const IosPalette& palette) {
        return ProviderBadge::render(name, preset, size, ratio, palette).cacheKey();
    };
    const qint64 first = key("Alpha", std::nullopt, 17, 1, light);
    EXPECT_EQ(key("alpha two", std::nullopt, 17, 1, light), first); // the same letter
    EXPECT_NE(key("Beta", std::nullopt, 17, 1, light), first);
    EXPECT_NE(key("Alpha", std::nullopt, 17, 1, dark), first);
    EXPECT_NE(key("Alpha", std::nullopt, 23, 1, light), first);
    EXPECT_NE(key("Alpha", std::nullopt, 17, 2, light), first);
    // With a preset the icon is drawn, so the names "One" and "Two" share a badge although their
    // letters differ.
    const qint64 preset = key("One", QStringLiteral("qwen"), 17, 1, light);
    EXPECT_EQ(key("Two", QStringLiteral("qwen"), 17, 1, light), preset);
    const QPixmap doubled = ProviderBadge::render("A", std::nullopt, 17, 2, light);
    // The size is in physical pixels: 17 * 2 = 34.
    EXPECT_EQ(doubled.size(), QSize(34, 34));
    EXPECT_EQ(doubled.devicePixelRatio(), 2);
}

TEST_F(ProviderBadgeTest, TheWidgetPaintsTheBadgeOfThePalette) {
    for (const bool dark : {false, true}) {
        // The widget is given no palette of its own, so the guard has to set the current one
        // before the badge is painted.
        const PaletteGuard palette(IosColors::resolve(PaletteSkin::wechat, dark));
        ProviderBadge badge(QStringLiteral("Kimi"), QStringLiteral("moonshot"), edge);
        EXPECT_EQ(badge.size(), QSize(edge, edge));
        const QImage painted = badge.grab().toImage();
        EXPECT_EQ(IosColors::hex(painted.pixelColor(4, edge / 2)), "#161B2B");
    }
}

} // namespace
