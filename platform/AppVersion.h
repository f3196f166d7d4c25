// The installed application's version as the platform reports it: "1.2.2+118", the version
// and the build number joined by "+".
#pragma once

#include <QCoroTask>
#include <QString>

class AppVersionSource {
public:
    virtual ~AppVersionSource() = default;
    // The full version text; throws StateError when the platform has none.
    virtual QCoro::Task<QString> fullVersion() = 0;
};

// QCoreApplication::applicationVersion, which start-up sets.
AppVersionSource& systemAppVersion();
