// The one check of every transcript, from a speech service or from the system's recogniser.
#pragma once

#include <QString>

// The text without control characters other than tab, line feed and carriage return, trimmed.
// Throws a VoiceException when nothing is left or more than 5,000 code points remain.
QString validateTranscript(const QString& text);
