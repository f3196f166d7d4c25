// Text whose digits stand in cells of one width, so that a running count or time does not
// jitter as its digits change; Qt 6.4 cannot ask the font for tabular figures.
#pragma once

#include <QFontMetrics>
#include <QString>

#include <algorithm>

namespace tabularDigits {

// The width of one digit cell: the widest digit of the font.
inline int cell(const QFontMetrics& metrics) {
    int widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    return widest;
}

// Cuts the text into digits, each in a cell of the same width, and the runs between them, drawn
// whole so that the text's shaping stays intact; calls place with each part's x and advance.
template <typename Place>
void layOut(const QString& shown, const QFontMetrics& metrics, int cell, Place place) {
    int x = 0;
    qsizetype start = 0;
    while (start < shown.size()) {
        qsizetype end = start + 1;
        const bool digit = shown.at(start).isDigit();
        while (!digit && end < shown.size() && !shown.at(end).isDigit())
            ++end;
        const QString part = shown.mid(start, end - start);
        const int advance = digit ? cell : metrics.horizontalAdvance(part);
        place(x, part, advance);
        x += advance;
        start = end;
    }
}

// How far a part laid out above sits into its cell: a digit is centred in it.
inline int inset(const QString& part, int advance, const QFontMetrics& metrics) {
    return part.size() == 1 && part.at(0).isDigit()
               ? (advance - metrics.horizontalAdvance(part)) / 2
               : 0;
}

} // namespace tabularDigits
