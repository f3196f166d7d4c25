/*
 * Lets QTextLayout choose where lines break, then cuts the flattened text into plain strings at
 * those breaks, so a caller can draw them one by one.
 */
#include "ui/ElidedLines.h"

#include <QFontMetrics>
#include <QTextLayout>

QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines) {
    if (text.isEmpty()) {
        return {};
    }
    if (width <= 0) {
        return {text};
    }
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QFontMetrics metrics(font);
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // The last permitted line takes the whole rest of the text: with maxLines 3, an ellipsis
        // appears only if everything from the third line's start is wider than width.
        if (lines.size() == maxLines - 1) {
            lines.append(metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(flat.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}
