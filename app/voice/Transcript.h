// The check every transcript passes before it reaches the composer or the watch.
#pragma once

#include <QString>

// The text without C0 controls other than tab, line feed and carriage return, trimmed; an empty
// result or one of more than 5,000 code points throws a VoiceException.
QString validateTranscript(const QString& text);
