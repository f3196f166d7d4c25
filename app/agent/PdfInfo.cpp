/*
 * Appends a new information object, a cross-reference section for that one object and a trailer to
 * a finished PDF, whose earlier bytes stay as they are. Everything it needs is found by text
 * search: the last startxref leads back to the last trailer, which names the size, the root and
 * the old information object. The new trailer points back to the old table through /Prev. A
 * required piece that is not found throws before anything is appended.
 */
#include "agent/PdfInfo.h"

#include "core/Errors.h"

#include <QRegularExpression>

namespace pdfInfo {
namespace {

AppException pdfDocumentError() {
    return AppException(QStringLiteral("PDF document"));
}

// The first capture of pattern inside text, or an error.
QByteArray pdfCapture(const QString& pattern, const QByteArray& text) {
    // Latin-1 maps each byte to one character and back, so binary bytes pass through the match
    // unchanged.
    const QRegularExpressionMatch match =
        QRegularExpression(pattern).match(QString::fromLatin1(text));
    if (!match.hasMatch())
        throw pdfDocumentError();
    return match.captured(1).toLatin1();
}

QByteArray pdfDate(const QDateTime& time) {
    return "D:" + time.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "Z";
}

} // namespace

QByteArray withInformation(QByteArray document, const QDateTime& created) {
    const qsizetype startXref = document.lastIndexOf("startxref");
    const qsizetype trailerStart = document.lastIndexOf("trailer", startXref);
    if (startXref < 0 || trailerStart < 0)
        throw pdfDocumentError();
    const QByteArray trailer = document.mid(trailerStart, startXref - trailerStart);
    // The keyword is 9 bytes long, so the search starts right behind it, at the old table's
    // offset, which becomes /Prev.
    const QByteArray previous =
        pdfCapture(QStringLiteral("^\\s*(\\d+)"), document.mid(startXref + 9, 32));
    const qsizetype size = pdfCapture(QStringLiteral("/Size\\s+(\\d+)"), trailer).toLongLong();
    const QByteArray root = pdfCapture(QStringLiteral("/Root\\s+(\\d+\\s+\\d+\\s+R)"), trailer);
    const QByteArray info = pdfCapture(QStringLiteral("/Info\\s+(\\d+)\\s+\\d+\\s+R"), trailer);
    // The identifier is optional: without one the new trailer simply has none.
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("/ID\\s*\\[[^\\]]*\\]"))
                                           .match(QString::fromLatin1(trailer));

    // The old dictionary's producer, kept as it was written: a literal or a hexadecimal string.
    const qsizetype infoStart = document.lastIndexOf("\n" + info + " 0 obj", trailerStart);
    const qsizetype infoEnd = document.indexOf("endobj", infoStart);
    if (infoStart < 0 || infoEnd < 0)
        throw pdfDocumentError();
    const QByteArray producer =
        pdfCapture(QStringLiteral("/Producer\\s*(\\((?:\\\\.|[^\\\\)])*\\)|<[0-9A-Fa-f\\s]*>)"),
                   document.mid(infoStart, infoEnd - infoStart));

    if (!document.endsWith('\n'))
        document.append('\n');
    // /Size is one above the highest object number, so it is the next free number: with /Size 20
    // the new object is 20 and the new size 21.
    const QByteArray object = QByteArray::number(size);
    const qsizetype objectOffset = document.size();
    document += object + " 0 obj\n<<\n/Author (Tavrine)\n/CreationDate (" + pdfDate(created) +
                ")\n/Producer " + producer + "\n>>\nendobj\n";
    const qsizetype xrefOffset = document.size();
    // An entry must be exactly 20 bytes, hence the padded offset (5321 becomes 0000005321) and the
    // space before the line feed.
    document += "xref\n" + object + " 1\n" +
                QByteArray::number(objectOffset).rightJustified(10, '0') + " 00000 n \n";
    document += "trailer\n<<\n/Size " + QByteArray::number(size + 1) + "\n/Root " + root +
                "\n/Info " + object + " 0 R\n/Prev " + previous + "\n";
    if (id.hasMatch())
        document += id.captured(0).toLatin1() + "\n";
    document += ">>\nstartxref\n" + QByteArray::number(xrefOffset) + "\n%%EOF\n";
    return document;
}

} // namespace pdfInfo
