// Text wrapped into a few lines for painting.
#pragma once

#include <QFont>
#include <QStringList>

// The text wrapped to at most maxLines lines of the given width, the last one ending with an
// ellipsis when the text goes on; line breaks inside the text count as blanks.
QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines);
