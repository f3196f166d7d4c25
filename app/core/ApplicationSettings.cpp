/*
 * Keeps a plain pointer to one settings store, which it doesn't own: install() must run before
 * store(), which throws while none is set.
 */
#include "core/ApplicationSettings.h"

#include "core/Errors.h"

namespace applicationSettings {
namespace {
SettingsStore* installed = nullptr;
} // namespace

SettingsStore& store() {
    if (installed == nullptr) {
        throw StateError(QStringLiteral("The settings store is used before start-up installed it"));
    }
    return *installed;
}

void install(SettingsStore* store) {
    installed = store;
}

} // namespace applicationSettings
