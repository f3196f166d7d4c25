/*
 * Counts up from the given time to a free id: 100, with 100 and 101 taken, gives 102.
 */
#include "core/ServiceIds.h"

namespace serviceIds {

QString fresh(qint64 nowUs, const QStringList& taken) {
    qint64 id = nowUs;
    while (taken.contains(QString::number(id))) {
        ++id;
    }
    return QString::number(id);
}

} // namespace serviceIds
