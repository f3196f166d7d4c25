/*
 * Holds the application's folders in one process-wide value, filled with the platform's defaults
 * on first use and replaced as a whole by configure().
 */
#include "core/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace appPaths {
namespace {

Folders& current() {
    static Folders value{QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                         QDir::tempPath(), QString()};
    return value;
}

} // namespace

const Folders& folders() {
    return current();
}

void configure(Folders folders) {
    current() = std::move(folders);
}

} // namespace appPaths
