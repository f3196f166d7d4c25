// What a text field keeps of typed or pasted input: one-line fields turn every control
// character (line breaks and tabs among them) into a blank, and every field stops at its limit
// of UTF-16 units without splitting a surrogate pair.
#pragma once

#include <QString>

namespace inputLimit {

// value with each control character a blank, cut at maxUnits.
QString singleLine(const QString& value, qsizetype maxUnits);
// value cut at maxUnits.
QString multiLine(const QString& value, qsizetype maxUnits);

} // namespace inputLimit
