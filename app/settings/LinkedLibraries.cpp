/*
 * Supplies the fixed table of library names and licence identifiers that the licence page lists.
 */
#include "settings/LinkedLibraries.h"

namespace linkedLibraries {

// The table is built on the first call and shared by later ones, so callers may keep the reference
// instead of copying the list.
const QList<LinkedLibrary>& all() {
    // Kept in step with the link line of app_logic and app_views (app/CMakeLists.txt).
    static const QList<LinkedLibrary> libraries{
        {QStringLiteral("Qt 6"), QStringLiteral("LGPL-3.0-only")},
        {QStringLiteral("QCoro"), QStringLiteral("MIT")},
        {QStringLiteral("QtKeychain"), QStringLiteral("BSD-3-Clause")},
        {QStringLiteral("JSON for Modern C++"), QStringLiteral("MIT")},
        {QStringLiteral("SQLite"), QStringLiteral("Public domain")},
        {QStringLiteral("libcurl"), QStringLiteral("curl")},
        {QStringLiteral("libpng"), QStringLiteral("libpng-2.0")},
        {QStringLiteral("cmark-gfm"), QStringLiteral("BSD-2-Clause")},
    };
    return libraries;
}

} // namespace linkedLibraries
