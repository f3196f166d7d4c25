// The one-line preview of a long text in a settings row (a prompt, the memory profile).
#pragma once

#include <QString>

inline constexpr qsizetype settingsPreviewUnits = 36;

// Every run of white space becomes one blank and the ends are trimmed; a longer result keeps
// its first 36 UTF-16 units (one fewer where the cut would split a pair) and ends in "…".
QString settingsPreview(const QString& text);
