// The PDF form of an artifact: its Markdown laid out on A4 pages in the one embedded font, with
// plain text blocks, tables whose header row repeats on every page and a page number at the foot.
#pragma once

#include "core/Clock.h"

#include <QByteArray>
#include <QString>

namespace artifactWriters {

// The document's bytes, created at the clock's time. fontBytes are those of PdfFont. Fails with
// FormatException("PDF table size") for a table row of more than 12 cells and with
// AppException("PDF font") for bytes that are no font. Runs on a worker thread.
QByteArray pdf(const QString& content, const QByteArray& fontBytes,
               const Clock& clock = systemClock());

} // namespace artifactWriters
