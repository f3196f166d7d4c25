// Model ids in a numbered run: ids("gpt", 3) is "gpt-0", "gpt-1", "gpt-2".
#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

inline QStringList ids(const QString& prefix, int count, const QString& separator = "-") {
    QStringList result;
    for (int i = 0; i < count; ++i) {
        result.append(prefix + separator + QString::number(i));
    }
    return result;
}

} // namespace testsupport
