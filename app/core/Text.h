// Text units: QString lengths are UTF-16 code units; these helpers add code points, the trim
// set and cuts that never split a surrogate pair.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace text {

// Unicode White_Space plus U+FEFF.
bool isTrimSpace(char32_t codePoint);

QString trimmed(const QString& value);
bool isBlank(const QString& value);

qsizetype codePointLength(const QString& value);
// At most maxCodePoints code points from the start.
QString clipCodePoints(const QString& value, qsizetype maxCodePoints);

// The largest index <= maxUnits at which value can be cut without splitting a pair.
qsizetype safeCutIndex(const QString& value, qsizetype maxUnits);
// At most maxUnits UTF-16 units from the start, one fewer where the cut would split a pair.
QString cutUnits(const QString& value, qsizetype maxUnits);

// Every run of trim-set characters becomes one blank.
QString collapseWhitespace(const QString& value);

// C0 controls, DEL and C1 controls.
bool isControlCharacter(char32_t codePoint);
// Whether any unit of value is a control character; a key holding one could split a header line.
bool hasControlCharacter(const QString& value);

// value as a URI component: its UTF-8 bytes, letters, digits and - _ . ! ~ * ' ( ) kept, every
// other byte percent-encoded with upper-case hex digits. Redaction looks for a key in this form.
QString uriComponent(const QString& value);

// value with every unpaired surrogate replaced by U+FFFD, so that it encodes to UTF-8 as it reads.
QString replaceLoneSurrogates(const QString& value);

// Absent when the bytes are not valid UTF-8 (overlong forms and encoded surrogates included).
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);

} // namespace text
