// Ends the application through its ordinary quit when the session ends it: SIGTERM (a logout or
// a shutdown), SIGHUP (its terminal went away) and SIGINT (Ctrl+C). The closing screens then
// store what they hold, as when the window is closed. A signal handler may do almost nothing,
// so it only writes a byte to a pipe whose reading end the event loop watches.
#pragma once

namespace quitSignals {

// Installs the handlers for the process, on the UI thread once the application object exists;
// later calls do nothing. Platforms without these signals install nothing.
void install();

} // namespace quitSignals
