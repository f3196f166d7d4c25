// The ZIP package the document writers deliver: entries in the given order, Deflate-compressed,
// readable by everyone (0644), dated at the time of writing.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class Clock;

namespace artifactText {

struct ZipPart {
    QString path;
    QString text;
};

// The archive in memory, each entry holding its text's UTF-8 bytes; no ZIP64, encryption or
// comment. The time comes from clock, so packages of the same parts at the same time are equal
// byte for byte. A failure of the library is an AppException with its own message.
QByteArray zip(const QList<ZipPart>& parts, const Clock& clock);
QByteArray zip(const QList<ZipPart>& parts);

} // namespace artifactText
