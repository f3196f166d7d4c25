// The Linux host's formatted clipboard.
#pragma once

#include "ClipboardArguments.h"

// Puts the plain text and the HTML on the application's clipboard as one entry with the types
// text/plain and text/html. False, with the clipboard untouched, when either string is not
// valid UTF-8: Qt keeps both as text.
bool writeHostClipboard(const runner::ClipboardContent& content);
