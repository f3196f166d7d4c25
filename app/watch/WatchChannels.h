// The three channels between the application and the phone's native watch code, with their
// methods, so that each name is written once.
#pragma once

#include <QString>

namespace watchChannels {

// The worker's engine: requests come in, progress and the configuration go out.
namespace worker {
inline const QString name = QStringLiteral("orvalis/watch_worker");
inline const QString process = QStringLiteral("process");
inline const QString ready = QStringLiteral("ready");
inline const QString publish = QStringLiteral("publish");
inline const QString sendConfig = QStringLiteral("sendConfig");
} // namespace worker

// The main engine: the companion application on the watch and what the phone pushes to it.
namespace companion {
inline const QString name = QStringLiteral("orvalis/companion_install");
inline const QString watchStatus = QStringLiteral("watchStatus");
inline const QString openWatchStore = QStringLiteral("openWatchStore");
inline const QString syncConfiguration = QStringLiteral("syncConfiguration");
inline const QString syncPreferences = QStringLiteral("syncPreferences");
} // namespace companion

// The main engine: the watch's news for the chat.
namespace updates {
inline const QString name = QStringLiteral("orvalis/watch_updates");
inline const QString changed = QStringLiteral("changed");
inline const QString isProcessing = QStringLiteral("isProcessing");
} // namespace updates

} // namespace watchChannels
