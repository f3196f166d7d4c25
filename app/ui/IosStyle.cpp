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

QString scrollBarStyleSheet(const QColor& handle, const QColor& handleHover) {
    const auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alpha());
    };
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; "
               "border: none; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: "
               "36px; "
               "margin: 0 1px; }"
               "QScrollBar::handle:vertical:hover { background: %2; }"
               "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 2px 2px "
               "2px; border: none; }"
               "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: "
               "36px; margin: 1px 0; }"
               "QScrollBar::handle:horizontal:hover { background: %2; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; "
               "background: none; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(rgba(handle), rgba(handleHover));
}

} // namespace IosStyle
