// The application's palette: named colour roles resolved from the skin and the dark flag, so
// every screen and every painted widget draws from one typed source.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

// The skins the palette knows; the preferences map their own skin values onto these.
enum class PaletteSkin { blue, teal, wechat, violet };

struct IosPalette {
    PaletteSkin skin = PaletteSkin::blue;
    bool dark = false;

    QColor label;
    QColor secondary;
    QColor destructive;
    QColor blue; // the accent
    QColor separator;
    QColor surface;
    QColor background;
    QColor assistant;
    QColor chatChrome;
    QColor onAccent;
    QColor errorSurface;
    QColor userBubbleText;
    QColor assistantBubble;
    QColor userBubble;

    bool wechat() const { return skin == PaletteSkin::wechat; }
    bool operator==(const IosPalette&) const = default;
};

namespace IosColors {

// The palette of one skin in light or dark mode.
IosPalette resolve(PaletteSkin skin, bool dark);

// The skin's own accent, its light-mode one in both appearances, for views drawn in the
// chosen skin's colour such as the titles of web sources.
QColor skinAccent(PaletteSkin skin);

// A hairline drawn on ground rather than on the surface: the separator's own step from the
// surface, taken from ground, so that it shows as plainly there (on the grey reply bubble the
// separator itself nearly vanishes). On the surface it is the separator.
QColor separatorOn(const IosPalette& palette, const QColor& ground);

// Source-over of colour at the given alpha onto an opaque base. Each channel is
// alpha * colour + (1 - alpha) * base, rounded half away from zero.
QColor compositeOver(const QColor& colour, double alpha, const QColor& base);

// The palette that views read when they paint; the root view sets it whenever the skin or
// the appearance changes.
const IosPalette& current();
void setCurrent(const IosPalette& palette);

// A Fusion palette carrying the roles, so that stock widgets match our painted ones.
QPalette toQPalette(const IosPalette& palette);

// "#RRGGBB" in upper case, for tests and diagnostics.
QString hex(const QColor& colour);

} // namespace IosColors
