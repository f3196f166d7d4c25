/*
 * Checks the palettes IosColors resolves from a skin and an appearance, light or dark. Tables of
 * expected hex strings cover roles that vary with the skin and roles that do not. Further tests
 * cover the arithmetic behind derived colours, which mixes one colour over another or carries a
 * separator to another ground, and the handing of roles to a QPalette. Comparing hex strings lets
 * a failure show both colours in readable form.
 */
#include "ui/IosColors.h"

#include <gtest/gtest.h>

namespace {

struct SkinCase {
    PaletteSkin skin;
    bool dark;
    // Checked against IosPalette::blue, the role that carries the accent in every skin, also where
    // the colour is green or violet.
    const char* accent;
    const char* background;
    const char* chatChrome;
    const char* userBubbleText;
    const char* assistantBubble;
    const char* userBubble;
};

// userBubble is the accent composited over the bubble base; every channel rounds half away
// from zero (e.g. violet dark: 0.24 * AF + 0.76 * 2C = 75.44 -> 4B).
const SkinCase skinCases[] = {
    {PaletteSkin::blue, false, "#007AFF", "#F2F2F7", "#FFFFFF", "#1C1C1E", "#E9E9EB", "#DBECFF"},
    {PaletteSkin::blue, true, "#0A84FF", "#000000", "#1C1C1E", "#F5F5F7", "#2C2C2E", "#244160"},
    {PaletteSkin::teal, false, "#008C83", "#F2F2F7", "#FFFFFF", "#1C1C1E", "#E9E9EB", "#DBEFEE"},
    {PaletteSkin::teal, true, "#38C8B5", "#000000", "#1C1C1E", "#F5F5F7", "#2C2C2E", "#2F514E"},
    {PaletteSkin::wechat, false, "#07C160", "#EDEDED", "#F7F7F7", "#111111", "#FFFFFF", "#95EC69"},
    {PaletteSkin::wechat, true, "#07C160", "#111111", "#1E1E1E", "#FFFFFF", "#1C1C1E", "#2C8C49"},
    {PaletteSkin::violet, false, "#7654D6", "#F2F2F7", "#FFFFFF", "#1C1C1E", "#E9E9EB", "#ECE7F9"},
    {PaletteSkin::violet, true, "#AF8DF5", "#000000", "#1C1C1E", "#F5F5F7", "#2C2C2E", "#4B435E"},
};

TEST(IosColors, SkinDependentRolesForEverySkinAndAppearance) {
    for (const SkinCase& c : skinCases) {
        SCOPED_TRACE(testing::Message() << "skin " << int(c.skin) << (c.dark ? " dark" : " light"));
        const IosPalette p = IosColors::resolve(c.skin, c.dark);
        EXPECT_EQ(IosColors::hex(p.blue), c.accent);
        EXPECT_EQ(IosColors::hex(p.background), c.background);
        EXPECT_EQ(IosColors::hex(p.chatChrome), c.chatChrome);
        EXPECT_EQ(IosColors::hex(p.userBubbleText), c.userBubbleText);
        EXPECT_EQ(IosColors::hex(p.assistantBubble), c.assistantBubble);
        EXPECT_EQ(IosColors::hex(p.userBubble), c.userBubble);
        EXPECT_EQ(p.wechat(), c.skin == PaletteSkin::wechat);
        EXPECT_EQ(p.dark, c.dark);
    }
}

TEST(IosColors, SkinIndependentRolesAreTheSameForEverySkin) {
    struct Shared {
        // A pointer to member lets one table name the roles and one loop read them off each
        // resolved palette.
        QColor IosPalette::*role;
        const char* light;
        const char* dark;
    };
    const Shared shared[] = {
        {&IosPalette::label, "#1C1C1E", "#F5F5F7"},
        {&IosPalette::secondary, "#8E8E93", "#AEAEB2"},
        {&IosPalette::destructive, "#FF3B30", "#FF453A"},
        {&IosPalette::separator, "#E5E5EA", "#38383A"},
        {&IosPalette::surface, "#FFFFFF", "#1C1C1E"},
        {&IosPalette::assistant, "#E9E9EB", "#2C2C2E"},
        {&IosPalette::onAccent, "#FFFFFF", "#000000"},
        {&IosPalette::errorSurface, "#FFE9E8", "#3D2223"},
    };
    for (const PaletteSkin skin :
         {PaletteSkin::blue, PaletteSkin::teal, PaletteSkin::wechat, PaletteSkin::violet}) {
        for (const bool dark : {false, true}) {
            const IosPalette p = IosColors::resolve(skin, dark);
            for (const Shared& s : shared) {
                EXPECT_EQ(IosColors::hex(p.*s.role), dark ? s.dark : s.light)
                    << "skin " << int(skin) << (dark ? " dark" : " light");
                // Alpha is checked apart, since the expected strings have six digits and say
                // nothing about it.
                EXPECT_EQ((p.*s.role).alpha(), 255);
            }
        }
    }
}

TEST(IosColors, CompositeRoundsHalfAwayFromZeroPerChannel) {
    // 0.5 * 0x01 + 0.5 * 0x00 = 0.5 -> 1; 0.5 * 0x03 = 1.5 -> 2.
    EXPECT_EQ(IosColors::hex(IosColors::compositeOver(QColor(1, 3, 255), 0.5, QColor(0, 0, 0))),
              "#010280");
    // The two ends of the opacity: 1.0 gives the upper colour unchanged, 10, 20, 30 being 0A, 14,
    // 1E, and 0.0 gives the ground.
    EXPECT_EQ(IosColors::hex(IosColors::compositeOver(QColor(10, 20, 30), 1.0, Qt::white)),
              "#0A141E");
    EXPECT_EQ(IosColors::hex(IosColors::compositeOver(QColor(10, 20, 30), 0.0, Qt::white)),
              "#FFFFFF");
}

TEST(IosColors, ASeparatorOnAnotherGroundKeepsItsStepFromTheSurface) {
    struct Case {
        bool dark;
        QColor ground;
        const char* expected;
    };
    // The step is separator minus surface, channel by channel. In light it is E5 - FF = -1A and,
    // for blue, EA - FF = -15, so the grey E9E9EB turns into CF, CF, D6. In dark it is 38 - 1C =
    // +1C, which takes 2C to 48. The last two cases would give 10 - 1A, below 0, and F0 + 1C,
    // above FF, so they stop at the ends of the range.
    const Case cases[] = {
        {false, QColor(0xFFFFFF), "#E5E5EA"}, // on the surface: the separator itself
        {false, QColor(0xE9E9EB), "#CFCFD6"}, // the grey reply bubble
        {true, QColor(0x2C2C2E), "#48484A"},
        {false, QColor(0x101010), "#000000"}, // no channel below 0
        {true, QColor(0xF0F0F0), "#FFFFFF"},  // nor above 255
    };
    for (const Case& c : cases) {
        // One skin is enough here, as the test of the shared roles expects the same separator and
        // surface from each.
        const IosPalette palette = IosColors::resolve(PaletteSkin::blue, c.dark);
        EXPECT_EQ(IosColors::hex(IosColors::separatorOn(palette, c.ground)),
                  QString::fromLatin1(c.expected))
            << IosColors::hex(c.ground).toStdString();
    }
}

TEST(IosColors, QPaletteCarriesTheRoles) {
    const IosPalette p = IosColors::resolve(PaletteSkin::violet, true);
    const QPalette q = IosColors::toQPalette(p);
    EXPECT_EQ(q.color(QPalette::Active, QPalette::Window), p.background);
    EXPECT_EQ(q.color(QPalette::Active, QPalette::WindowText), p.label);
    EXPECT_EQ(q.color(QPalette::Active, QPalette::Base), p.surface);
    EXPECT_EQ(q.color(QPalette::Active, QPalette::Highlight), p.blue);
    EXPECT_EQ(q.color(QPalette::Active, QPalette::HighlightedText), p.onAccent);
    // The inactive group keeps the accent too, so a selection looks the same once its window loses
    // focus.
    EXPECT_EQ(q.color(QPalette::Inactive, QPalette::Highlight), p.blue);
    EXPECT_NE(q.color(QPalette::Disabled, QPalette::Text), p.label);
}

} // namespace
