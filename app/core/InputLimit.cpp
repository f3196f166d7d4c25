/*
 * Both functions end in text::cutUnits; the one-line form first blanks control characters and the
 * two Unicode separators in its own copy.
 */
#include "core/InputLimit.h"

#include "core/Text.h"

namespace inputLimit {

QString singleLine(const QString& value, qsizetype maxUnits) {
    QString cleaned = value;
    for (QChar& unit : cleaned) {
        if (text::isControlCharacter(unit.unicode()) || unit == QChar::LineSeparator ||
            unit == QChar::ParagraphSeparator) {
            // One unit replaces one, so the length stays.
            unit = QLatin1Char(' ');
        }
    }
    return text::cutUnits(cleaned, maxUnits);
}

QString multiLine(const QString& value, qsizetype maxUnits) {
    return text::cutUnits(value, maxUnits);
}

} // namespace inputLimit
