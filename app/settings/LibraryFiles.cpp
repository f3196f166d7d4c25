/*
 * Turns stored files into the values a library view shows, through free functions that keep no
 * state between calls.
 */
#include "settings/LibraryFiles.h"

#include "core/SafeFileName.h"
#include "i18n/I18n.h"

#include <QHash>
#include <QStringList>

QList<LibraryDay> groupLibraryFiles(const QList<StoredChatFile>& files, const QTimeZone& zone) {
    QList<LibraryDay> days;
    // Maps each date to its position in days. A position stays valid when the list grows and moves
    // its elements, and a date met again later joins its existing group.
    QHash<QDate, qsizetype> indexOf;
    for (const StoredChatFile& file : files) {
        const QDate date = QDateTime::fromMSecsSinceEpoch(file.createdAt, zone).date();
        auto found = indexOf.constFind(date);
        if (found == indexOf.constEnd()) {
            found = indexOf.insert(date, days.size());
            days.push_back(LibraryDay{date.startOfDay(zone), {}});
        }
        days[*found].files.push_back(file);
    }
    return days;
}

QString libraryDayLabel(const QDateTime& day, const QDateTime& now) {
    const QDate date = day.date();
    const QDate today = now.toTimeZone(day.timeZone()).date();
    if (date == today) {
        return T(QStringLiteral("i18n.today"));
    }
    if (date == today.addDays(-1)) {
        return T(QStringLiteral("i18n.yesterday"));
    }
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString librarySizeText(qint64 bytes) {
    // Subtracting first rounds up without overflow: 2048 gives 2047 / 1024 + 1 = 2, and 2049 gives
    // 3. Negative sizes count as 0.
    const qint64 kib = bytes <= 0 ? 0 : (bytes - 1) / 1024 + 1;
    return QString::number(kib) + QStringLiteral(" KB");
}

QString libraryShareName(const QString& name) {
    const QString safe = windowsSafeFileName(name);
    return safe.isEmpty() ? QStringLiteral("file") : safe;
}

namespace libraryMenu {

QPoint position(const std::optional<QRect>& anchor, const QSize& area) {
    int left = anchor ? anchor->left() : (area.width() - width) / 2;
    const int centredTop = (area.height() - height) / 2;
    int top = anchor ? anchor->bottom() + 1 + gap : centredTop;
    // In an area 900 wide, an anchor at 700 would end at 928, past 884, so left becomes 656. The
    // qMax comes last, so in a narrow area the left margin wins.
    if (left + width > area.width() - margin) {
        left = area.width() - width - margin;
    }
    left = qMax(left, margin);
    if (top + height > area.height() - margin) {
        top = (anchor ? anchor->top() : centredTop) - height - gap;
    }
    top = qMax(top, margin);
    return {left, top};
}

} // namespace libraryMenu
