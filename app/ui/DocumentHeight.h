// The height a text document takes at a width, measured without leaving that width set, for
// the read-only text views that are as tall as their content. The last such measure is kept
// with the document, so the repeats of one layout pass cost nothing.
#pragma once

class QTextDocument;

int documentHeightAt(QTextDocument& document, int width);
