/*
 * Keeps a process-wide list of callbacks and runs them when the licence texts are wanted.
 * registerApplicationLicenses puts applicationLicenses into that list once; collect then runs the
 * whole list again on each call and caches nothing. The list and the flag have no lock, so calls
 * must not overlap between threads.
 */
#include "core/LicenseRegistry.h"

#include "core/AppPaths.h"

#include <QDir>
#include <QFile>

namespace licenseRegistry {
namespace {

// Built on first use, so a collector can be added even during static initialisation.
QList<Collector>& collectors() {
    static QList<Collector> list;
    return list;
}

bool& registered() {
    static bool flag = false;
    return flag;
}

// At most this much of a licence file is read; ours are a few kilobytes.
constexpr qint64 maxLicenseBytes = 1 << 20;

// A file that does not open gives an empty text, so its entry is still listed by name.
QString readAsset(const QString& relative) {
    QFile file(QDir(appPaths::assetsDir()).filePath(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(maxLicenseBytes));
}

} // namespace

void addCollector(Collector collector) {
    collectors().push_back(std::move(collector));
}

QList<LicenseEntry> collect() {
    QList<LicenseEntry> entries;
    for (const Collector& collector : collectors()) {
        entries.append(collector());
    }
    return entries;
}

void clearForTesting() {
    // The list and the flag are reset together: with the flag left set,
    // registerApplicationLicenses would add nothing to the emptied list.
    collectors().clear();
    registered() = false;
}

QList<LicenseEntry> applicationLicenses() {
    return {
        {QStringLiteral("Image compression"),
         readAsset(QStringLiteral("licenses/image_compression.txt"))},
        {QStringLiteral("WenQuanYi Micro Hei"),
         readAsset(QStringLiteral("fonts/OFL-NotoSansSC.txt"))},
    };
}

bool registerApplicationLicenses() {
    if (registered()) {
        return false;
    }
    registered() = true;
    addCollector(&applicationLicenses);
    return true;
}

} // namespace licenseRegistry
