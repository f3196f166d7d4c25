// The document information of a finished PDF file. The platform's writer has no author field,
// so the information is replaced afterwards by one standard incremental update.
#pragma once

#include <QByteArray>
#include <QDateTime>

namespace pdfInfo {

// The document followed by an update whose information dictionary holds the author "Tavrine",
// the creation date and the writer's own producer, and no title. Fails with
// AppException("PDF document") when the document does not end in a cross-reference table and
// trailer.
QByteArray withInformation(QByteArray document, const QDateTime& created);

} // namespace pdfInfo
