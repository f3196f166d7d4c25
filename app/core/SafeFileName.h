// A file name that every desktop system accepts, for copies handed to the user under a name
// they or a model chose.
#pragma once

#include <QString>

// name without control characters, path separators and the other characters Windows forbids,
// trimmed, without trailing dots or blanks, with "_" before a device name (CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9 in any letter case) and cut to 255 UTF-16 units with a short
// extension kept; empty when nothing is left. "." and ".." come out empty too.
QString windowsSafeFileName(const QString& name);
