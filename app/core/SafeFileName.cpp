/*
 * Turns a chosen name into one that Windows accepts as a file name. Forbidden characters are
 * dropped first, then the ends are trimmed, a device name gets its prefix and the length is cut
 * last. The order matters, since each step works on what the one before left and the cut can
 * expose a new bad ending.
 */
#include "core/SafeFileName.h"

#include "core/Text.h"

#include <QStringList>

namespace {

constexpr qsizetype safeNameMaxUnits = 255;
// A longer "extension" is part of the name, so a cut never keeps only a tail.
constexpr qsizetype safeNameMaxExtensionUnits = 16;

bool isForbiddenInFileName(QChar c) {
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
    // Windows reserves a device name even with extensions, so only the part before the first dot
    // counts: "con.tar.gz" gives "CON".
    const QString stem = text::trimmed(name.section(QLatin1Char('.'), 0, 0)).toUpper();
    if (fixed.contains(stem)) {
        return true;
    }
    // Exactly four units with a digit from 1 to 9, so "COM1" is caught and "COM10" is an ordinary
    // name.
    return stem.size() == 4 &&
           (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
           stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9');
}

// At most safeNameMaxUnits, cutting the stem so that a short extension survives.
QString cutToLimit(const QString& name) {
    if (name.size() <= safeNameMaxUnits) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at the very start opens no extension. A 300-unit name ending in ".pdf" has an
    // extension of 4, so its stem is cut to 251 and the whole comes to 255.
    const qsizetype extension = dot > 0 ? name.size() - dot : 0;
    if (extension == 0 || extension > safeNameMaxExtensionUnits) {
        return text::cutUnits(name, safeNameMaxUnits);
    }
    return text::cutUnits(name.left(dot), safeNameMaxUnits - extension) + name.mid(dot);
}

} // namespace

QString windowsSafeFileName(const QString& name) {
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name) {
        if (!isForbiddenInFileName(c)) {
            kept.append(c);
        }
    }
    kept = withoutTrailingDotsAndBlanks(text::trimmed(kept));
    if (isDeviceName(kept)) {
        kept.prepend(QLatin1Char('_'));
    }
    // The prefix is added before the cut, so it counts towards the limit. The ends are cleaned
    // again because the cut may leave a dot or blank last.
    return withoutTrailingDotsAndBlanks(cutToLimit(kept));
}
