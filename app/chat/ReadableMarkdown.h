// Message text as plain readable text, and its count of visible characters: what the info
// row counts, read-aloud speaks and the formatted copy puts beside its HTML.
#pragma once

#include <QString>

#include <string>

namespace markdown {
class Tree;
}

// Markdown as the text a reader sees: list items start with "• ", table cells end with a tab,
// blocks are apart by at most one empty line; marks, link targets, fences and table rules are
// left out, images give their alternative text and raw HTML stays as written.
QString readableMarkdown(const QString& markdown);
// The same over a tree already parsed, for a caller that reads the tree for more.
QString readableMarkdown(const markdown::Tree& tree);
// The same in UTF-8, as the clipboard channel carries it.
std::string readableMarkdownUtf8(const markdown::Tree& tree);

// Code points outside the trim set; a surrogate pair is one.
qsizetype visibleCharacterCount(const QString& text);
