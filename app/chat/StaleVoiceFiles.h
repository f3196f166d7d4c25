// The sweep of speech files left in the application's temporary folder by an earlier run: a
// recording or a reply read aloud that a crash or a kill never deleted.
#pragma once

#include <QString>
#include <QtGlobal>

namespace staleVoiceFiles {

// Whether a file of that name is one of the chat's speech files.
bool isSpeechFileName(const QString& name);

// Deletes the speech files in the application's folder inside base that last changed before
// cutoffMs. Only that folder is listed, and only when it exists and is this user's; links and
// folders are kept; a file that cannot be deleted is skipped. Never fails.
void remove(const QString& base, qint64 cutoffMs);

} // namespace staleVoiceFiles
