/*
 * Writes a moment in local time from plain numbers, so the result does not vary with the locale.
 */
#include "chat/ModelListTime.h"

QString modelListTime(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    const auto twoDigits = [](int value) {
        // Pads with a zero to two digits: 7 becomes "07".
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };
    return QString::number(date.year()) + QLatin1Char('-') + twoDigits(date.month()) +
           QLatin1Char('-') + twoDigits(date.day()) + QLatin1Char(' ') + twoDigits(clock.hour()) +
           QLatin1Char(':') + twoDigits(clock.minute());
}
