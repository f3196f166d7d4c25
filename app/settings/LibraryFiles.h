// The library of stored files as plain values: the files grouped by calendar day, the texts of
// a day's header, a file's size and the name a shared copy gets, and where the desktop menu of
// a file opens.
#pragma once

#include "core/ChatAttachment.h"

#include <QDateTime>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimeZone>

#include <optional>

struct LibraryDay {
    QDateTime day; // the midnight that starts the calendar day, in the zone it was grouped in
    QList<StoredChatFile> files;

    friend bool operator==(const LibraryDay&, const LibraryDay&) = default;
};

// The files by their calendar day in zone, in the order given (the store's: newest message
// first); the days in the order first met, so the newest day comes first.
QList<LibraryDay> groupLibraryFiles(const QList<StoredChatFile>& files,
                                    const QTimeZone& zone = QTimeZone::systemTimeZone());

// The header of day: today, yesterday (by calendar date, so a change of summer time in between
// does not matter), else the date as 2024-03-07 with the year unpadded. Compared in day's zone.
QString libraryDayLabel(const QDateTime& day, const QDateTime& now);

// The size in kibibytes, rounded up: 0 KB, 1 KB, 2 KB, 3 KB for 0, 1, 2048 and 2049 bytes.
QString librarySizeText(qint64 bytes);

// A file name for a copy of a stored file that every desktop system accepts: no control
// characters or path separators, none of the characters Windows forbids, no trailing dots or
// blanks, no device name, at most 255 UTF-16 units with the extension kept; "file" when nothing
// is left.
QString libraryShareName(const QString& name);

namespace libraryMenu {
inline constexpr int width = 228;
inline constexpr int height = 184;
inline constexpr int margin = 16;
inline constexpr int gap = 6;

// The menu's top-left corner in an area of the given size: below the anchor and aligned with
// its left edge, above it when there is no room below, centred without an anchor; never closer
// than the margin to an edge that leaves room for it.
QPoint position(const std::optional<QRect>& anchor, const QSize& area);
} // namespace libraryMenu
