// The Word document of an agent artifact: the model's Markdown as a minimal WordprocessingML
// package of five parts, built as text and zipped in memory.
#pragma once

#include <QByteArray>
#include <QString>

namespace artifactWriters {

// The package's bytes. Fails with FormatException("Document table size") for a table of no
// column or more than 12; any other Markdown gives a document. Shares no state between calls,
// so encodings may run on several threads at once.
QByteArray docx(const QString& content);

} // namespace artifactWriters
