// The Excel workbook of an agent artifact: the model's CSV as one worksheet with a frozen,
// filtered header row, built as SpreadsheetML text and zipped in memory.
#pragma once

#include <QByteArray>
#include <QString>

namespace artifactWriters {

// The package's bytes. The CSV reader's errors pass through. Fails with
// FormatException("Spreadsheet size") for no rows, more than 2,000 rows, a row of more than 50
// fields or a field of more than 32,000 UTF-16 units, and with FormatException("Spreadsheet cell
// too tall; split into rows") for a row of more than 24 lines. Plain decimal numbers outside the
// header row become numbers, everything else inline text, so no cell is ever a formula. Shares
// no state between calls.
QByteArray xlsx(const QString& content);

} // namespace artifactWriters
