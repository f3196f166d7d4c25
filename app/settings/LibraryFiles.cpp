#include "settings/LibraryFiles.h"

#include "core/Text.h"
#include "i18n/I18n.h"

#include <QHash>
#include <QStringList>

namespace {

constexpr qsizetype maxNameUnits = 255;
// A longer "extension" is part of the name, so a cut never keeps only a tail.
constexpr qsizetype maxExtensionUnits = 16;

bool isForbidden(QChar c) {
    return c.unicode() < 0x20 || QStringView(u"/\\<>:\"|?*").contains(c);
}

QString withoutTrailingDotsAndBlanks(QString name) {
    while (!name.isEmpty() &&
           (name.back() == QLatin1Char('.') || text::isTrimSpace(name.back().unicode()))) {
        name.chop(1);
    }
    return name;
}

bool isDeviceName(const QString& name) {
    static const QStringList fixed{QStringLiteral("CON"), QStringLiteral("PRN"),
                                   QStringLiteral("AUX"), QStringLiteral("NUL")};
    const QString stem = text::trimmed(name.section(QLatin1Char('.'), 0, 0)).toUpper();
    if (fixed.contains(stem)) {
        return true;
    }
    return stem.size() == 4 &&
           (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
           stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9');
}

// At most maxNameUnits, cutting the stem so that a short extension survives.
QString cutToLimit(const QString& name) {
    if (name.size() <= maxNameUnits) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype extension = dot > 0 ? name.size() - dot : 0;
    if (extension == 0 || extension > maxExtensionUnits) {
        return text::cutUnits(name, maxNameUnits);
    }
    return text::cutUnits(name.left(dot), maxNameUnits - extension) + name.mid(dot);
}

} // namespace

QList<LibraryDay> groupLibraryFiles(const QList<StoredChatFile>& files, const QTimeZone& zone) {
    QList<LibraryDay> days;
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
    const qint64 kib = bytes <= 0 ? 0 : (bytes - 1) / 1024 + 1;
    return QString::number(kib) + QStringLiteral(" KB");
}

QString libraryShareName(const QString& name) {
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name) {
        if (!isForbidden(c)) {
            kept.append(c);
        }
    }
    kept = withoutTrailingDotsAndBlanks(text::trimmed(kept));
    if (isDeviceName(kept)) {
        kept.prepend(QLatin1Char('_'));
    }
    kept = withoutTrailingDotsAndBlanks(cutToLimit(kept));
    return kept.isEmpty() ? QStringLiteral("file") : kept;
}

namespace libraryMenu {

QPoint position(const std::optional<QRect>& anchor, const QSize& area) {
    int left = anchor ? anchor->left() : (area.width() - width) / 2;
    const int centredTop = (area.height() - height) / 2;
    int top = anchor ? anchor->bottom() + 1 + gap : centredTop;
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
