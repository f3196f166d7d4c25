/*
 * Turns the stored preferences into a palette and puts a palette into effect. The current palette
 * is replaced before the application palette and scroll bars change, so widgets that repaint as a
 * result already read the new colours.
 */
#include "ui/AppTheme.h"

#include "core/AppPreferences.h"
#include "ui/AppStyle.h"

#include <QApplication>

void applyAppTheme(const IosPalette& palette) {
    IosColors::setCurrent(palette);
    // The style first: installing one hands the application palette to it.
    AppStyle& style = appStyle();
    QApplication::setPalette(IosColors::toQPalette(palette));
    QColor handle = palette.label;
    handle.setAlphaF(palette.dark ? 0.28 : 0.22);
    QColor hover = palette.label;
    hover.setAlphaF(palette.dark ? 0.45 : 0.38);
    style.setScrollBarColours(handle, hover);
}

IosPalette paletteOf(const AppPreferences& preferences) {
    const auto skin = [](AppSkin value) {
        switch (value) {
        case AppSkin::blue:
            return PaletteSkin::blue;
        case AppSkin::teal:
            return PaletteSkin::teal;
        case AppSkin::wechat:
            return PaletteSkin::wechat;
        case AppSkin::violet:
            return PaletteSkin::violet;
        }
        // Reached only by a value outside the enumerators; it falls back to blue.
        return PaletteSkin::blue;
    };
    return IosColors::resolve(skin(preferences.skin()), preferences.dark());
}
