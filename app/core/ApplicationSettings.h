// The settings store the process-wide singletons (preferences, diagnostics) work over.
#pragma once

#include "core/SettingsStore.h"

namespace applicationSettings {

// The installed store; throws StateError before start-up installed one.
SettingsStore& store();
// For start-up: the application's store, kept alive by the caller.
void install(SettingsStore* store);

} // namespace applicationSettings
