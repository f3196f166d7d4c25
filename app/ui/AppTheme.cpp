#include "ui/AppTheme.h"

#include "core/AppPreferences.h"
#include "ui/IosStyle.h"

#include <QApplication>

void applyAppTheme(const IosPalette& palette) {
    IosColors::setCurrent(palette);
    QApplication::setPalette(IosColors::toQPalette(palette));
    QColor handle = palette.label;
    handle.setAlphaF(palette.dark ? 0.28 : 0.22);
    QColor hover = palette.label;
    hover.setAlphaF(palette.dark ? 0.45 : 0.38);
    const QString sheet = IosStyle::scrollBarStyleSheet(handle, hover);
    if (qApp->styleSheet() != sheet) {
        qApp->setStyleSheet(sheet);
    }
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
        return PaletteSkin::blue;
    };
    return IosColors::resolve(skin(preferences.skin()), preferences.dark());
}
