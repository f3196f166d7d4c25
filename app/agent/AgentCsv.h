// The agent's CSV text: a strict reader, and the rewrite every delivered CSV file goes through so
// that no field opens as a formula in a spreadsheet.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Rows of fields, which may differ in length. Quotes may only enclose a whole field; a text that
// breaks that rule fails with a FormatException ("CSV quote", "CSV trailing text" or
// "CSV unclosed quote"). An empty line is a row of one empty field; a final line end adds no row.
QList<QStringList> parseAgentCsv(QStringView text);

// The same rows with every field quoted, a field that could start a formula prefixed with an
// apostrophe, and the rows joined by CR LF without a final line end. The reader's errors pass
// through.
QString safeAgentCsv(QStringView text);
