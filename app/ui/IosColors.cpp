/*
 * Turns a skin and a light or dark choice into a full IosPalette, and keeps one palette for the
 * whole process that widgets read while painting. resolve only computes a palette; setCurrent puts
 * it in force, and toQPalette translates it for widgets that Qt draws itself. Colours derived from
 * others are mixed channel by channel into opaque values.
 */
#include "ui/IosColors.h"

#include <algorithm>
#include <cmath>

namespace IosColors {
namespace {

QColor rgb(QRgb value) {
    // fromRgb ignores the alpha byte, so six-digit constants give opaque colours.
    return QColor::fromRgb(value);
}

struct SkinAccents {
    QRgb light;
    QRgb dark;
};

SkinAccents accentsOf(PaletteSkin skin) {
    switch (skin) {
    case PaletteSkin::blue:
        return {0x007AFF, 0x0A84FF};
    case PaletteSkin::teal:
        return {0x008C83, 0x38C8B5};
    case PaletteSkin::wechat:
        return {0x07C160, 0x07C160};
    case PaletteSkin::violet:
        return {0x7654D6, 0xAF8DF5};
    }
    // Reached only by a value outside the enumerators, which gets the blue accents.
    return {0x007AFF, 0x0A84FF};
}

IosPalette& currentPalette() {
    // Created on first use, so current() answers with the light blue palette until setCurrent is
    // called.
    static IosPalette palette = resolve(PaletteSkin::blue, false);
    return palette;
}

} // namespace

QColor skinAccent(PaletteSkin skin) {
    // The light accent stands for the skin even while a dark palette is in force.
    return rgb(accentsOf(skin).light);
}

// Ordinary alpha blending with an opaque result; alpha is expected between 0 and 1. A channel of
// 28 at 0.10 over 255 gives 2.8 + 229.5 = 232.3, rounded to 232.
QColor compositeOver(const QColor& colour, double alpha, const QColor& base) {
    const auto channel = [alpha](int top, int bottom) {
        return int(std::lround(alpha * top + (1.0 - alpha) * bottom));
    };
    return QColor(channel(colour.red(), base.red()), channel(colour.green(), base.green()),
                  channel(colour.blue(), base.blue()));
}

// Keeps the step between separator and surface and applies it to another ground. In the light
// palette red goes from 255 to 229, a step of -26, so a ground of 242 gets 216; in the dark one
// the step is +28, and black gets 28. The clamp holds results within a channel's range.
QColor separatorOn(const IosPalette& palette, const QColor& ground) {
    const auto channel = [](int separator, int surface, int base) {
        return std::clamp(base + separator - surface, 0, 255);
    };
    return QColor(channel(palette.separator.red(), palette.surface.red(), ground.red()),
                  channel(palette.separator.green(), palette.surface.green(), ground.green()),
                  channel(palette.separator.blue(), palette.surface.blue(), ground.blue()));
}

IosPalette resolve(PaletteSkin skin, bool dark) {
    const bool wechat = skin == PaletteSkin::wechat;
    const SkinAccents accents = accentsOf(skin);
    IosPalette p;
    p.skin = skin;
    p.dark = dark;
    p.label = rgb(dark ? 0xF5F5F7 : 0x1C1C1E);
    p.secondary = rgb(dark ? 0xAEAEB2 : 0x8E8E93);
    p.destructive = rgb(dark ? 0xFF453A : 0xFF3B30);
    p.blue = rgb(dark ? accents.dark : accents.light);
    p.separator = rgb(dark ? 0x38383A : 0xE5E5EA);
    p.surface = rgb(dark ? 0x1C1C1E : 0xFFFFFF);
    p.assistant = rgb(dark ? 0x2C2C2E : 0xE9E9EB);
    p.onAccent = rgb(dark ? 0x000000 : 0xFFFFFF);
    p.errorSurface = rgb(dark ? 0x3D2223 : 0xFFE9E8);
    // One skin has its own fixed background, chrome and bubble colours; the others share theirs
    // and differ only in what follows from the accent.
    if (wechat) {
        p.background = rgb(dark ? 0x111111 : 0xEDEDED);
        p.chatChrome = rgb(dark ? 0x1E1E1E : 0xF7F7F7);
        p.userBubbleText = rgb(dark ? 0xFFFFFF : 0x111111);
        p.assistantBubble = rgb(dark ? 0x1C1C1E : 0xFFFFFF);
        p.userBubble = rgb(dark ? 0x2C8C49 : 0x95EC69);
    } else {
        p.background = rgb(dark ? 0x000000 : 0xF2F2F7);
        p.chatChrome = rgb(dark ? 0x1C1C1E : 0xFFFFFF);
        p.userBubbleText = rgb(dark ? 0xF5F5F7 : 0x1C1C1E);
        p.assistantBubble = rgb(dark ? 0x2C2C2E : 0xE9E9EB);
        // Needs p.blue, assigned above. For the light blue skin, 14% of 0x007AFF over white gives
        // red 219, green 236 and blue 255.
        p.userBubble = dark ? compositeOver(p.blue, 0.24, rgb(0x2C2C2E))
                            : compositeOver(p.blue, 0.14, rgb(0xFFFFFF));
    }
    return p;
}

const IosPalette& current() {
    return currentPalette();
}

void setCurrent(const IosPalette& palette) {
    // Assigns into the same object, so a reference obtained from current() shows the new colours.
    // Nothing is repainted from here; widgets need their own update.
    currentPalette() = palette;
}

QPalette toQPalette(const IosPalette& p) {
    QPalette palette;
    // Mixed over the surface instead of using alpha: a light label channel of 28 becomes 9.8 +
    // 165.75, about 176.
    const QColor disabledText = compositeOver(p.label, 0.35, p.surface);
    // Both groups get the same colours, so a window looks the same when it loses focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, p.background);
        palette.setColor(group, QPalette::WindowText, p.label);
        palette.setColor(group, QPalette::Base, p.surface);
        palette.setColor(group, QPalette::AlternateBase, p.background);
        palette.setColor(group, QPalette::Text, p.label);
        palette.setColor(group, QPalette::PlaceholderText, p.secondary);
        palette.setColor(group, QPalette::Button, p.surface);
        palette.setColor(group, QPalette::ButtonText, p.label);
        palette.setColor(group, QPalette::BrightText, p.destructive);
        palette.setColor(group, QPalette::Highlight, p.blue);
        palette.setColor(group, QPalette::HighlightedText, p.onAccent);
        palette.setColor(group, QPalette::Link, p.blue);
        palette.setColor(group, QPalette::LinkVisited, p.blue);
        palette.setColor(group, QPalette::ToolTipBase, p.surface);
        palette.setColor(group, QPalette::ToolTipText, p.label);
        palette.setColor(group, QPalette::Light, p.surface.lighter(120));
        palette.setColor(group, QPalette::Midlight, p.separator.lighter(110));
        palette.setColor(group, QPalette::Mid, p.separator);
        palette.setColor(group, QPalette::Dark, p.separator.darker(130));
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 80));
    }
    // Disabled widgets sink into the background, and their selection takes the separator's grey in
    // place of the accent.
    palette.setColor(QPalette::Disabled, QPalette::Window, p.background);
    palette.setColor(QPalette::Disabled, QPalette::Base, p.background);
    palette.setColor(QPalette::Disabled, QPalette::Button, p.assistant);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, p.separator);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    return palette;
}

QString hex(const QColor& colour) {
    // Gives the form #007AFF; HexRgb leaves out any alpha.
    return colour.name(QColor::HexRgb).toUpper();
}

} // namespace IosColors
