// The libraries the application is linked with, each with the licence it is used under, for
// the licence page beside the registered licence texts.
#pragma once

#include <QList>
#include <QString>

struct LinkedLibrary final {
    QString name;
    QString license;
};

namespace linkedLibraries {
// In the order the build links them.
const QList<LinkedLibrary>& all();
} // namespace linkedLibraries
