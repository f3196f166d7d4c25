// The licence texts the application shows on its licence page, gathered from collectors that
// read them only when asked.
#pragma once

#include <QList>
#include <QString>

#include <functional>

struct LicenseEntry {
    QString package;
    QString text;
};

namespace licenseRegistry {

using Collector = std::function<QList<LicenseEntry>()>;

void addCollector(Collector collector);
// Every collector's entries, in the order the collectors were added.
QList<LicenseEntry> collect();
// For tests.
void clearForTesting();

// Registers the application's own collector once per process: "Image compression" with the
// project's licence for it, then the CJK font that the build ships. Returns false when it was
// registered before.
bool registerApplicationLicenses();
// What that collector yields, read from the assets folder now.
QList<LicenseEntry> applicationLicenses();

} // namespace licenseRegistry
