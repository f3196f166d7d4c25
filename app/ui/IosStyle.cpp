/*
 * Turns a TextStyle into a font based on the application's, keeping whatever the style does not
 * set.
 */
#include "ui/IosStyle.h"

#include <QApplication>

namespace IosStyle {

QFont font(const TextStyle& style) {
    QFont result = QApplication::font();
    result.setPixelSize(style.pixelSize);
    result.setWeight(style.weight);
    if (style.letterSpacing != 0) {
        result.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    }
    return result;
}

} // namespace IosStyle
