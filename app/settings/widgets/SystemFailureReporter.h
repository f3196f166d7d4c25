// The start-up failure reporter of the running program: stderr, a message box, and
// QCoreApplication::exit (deferred to the event loop, so that it also works before the loop has
// started).
#pragma once

#include "settings/AppStartup.h"

FailureReporter systemFailureReporter();
