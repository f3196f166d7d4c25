// Ids of newly stored services.
#pragma once

#include <QString>
#include <QStringList>

namespace serviceIds {

// The current microseconds, moved past every id in taken: the store replaces an entry with the
// same id, so a clock set back must not reuse one.
QString fresh(qint64 nowUs, const QStringList& taken);

} // namespace serviceIds
