// Markdown replies shared by the tests and the benchmarks: a long mixed reply and the shapes
// whose last block keeps growing.
#pragma once

#include <QString>

namespace markdownfixtures {

// About targetBytes of prose, nested lists, tables, fenced code, links and inline code, in
// sections that differ from each other.
inline QString mixedReply(qsizetype targetBytes = 50'000) {
    QString text;
    for (int section = 1; text.size() < targetBytes; ++section) {
        const QString n = QString::number(section);
        text += QStringLiteral("## Section ") + n + QStringLiteral("\n\n");
        text += QStringLiteral(
                    "This part explains step %1 in plain words, with `inline code %1`, a "
                    "[link to the notes](https://example.com/notes/%1?page=%1&sort=asc) and "
                    "some **bold** and *slanted* words, so that the paragraph wraps over more "
                    "than one line at the usual reply width.\n\n")
                    .arg(n);
        text += QStringLiteral("- first point of %1\n  - nested detail\n    - deeper detail\n"
                               "- second point with `code`\n\n")
                    .arg(n);
        text += QStringLiteral("1. ordered one\n2. ordered two\n3. ordered three\n\n");
        text +=
            QStringLiteral("> A quoted remark about section %1.\n> It has two lines.\n\n").arg(n);
        text += QStringLiteral("| key | value | note |\n|:--|:-:|--:|\n| a%1 | %1 | left |\n"
                               "| b%1 | %1 | right |\n\n")
                    .arg(n);
        text +=
            QStringLiteral("```cpp\nint step%1(int x) {\n    return x * %1;\n}\n```\n\n").arg(n);
    }
    return text;
}

// One fenced code block of about targetBytes.
inline QString codeBlockReply(qsizetype targetBytes = 50'000) {
    QString text = QStringLiteral("```python\n");
    for (int line = 1; text.size() < targetBytes; ++line)
        text += QStringLiteral("value_%1 = compute(%1) + offset  # line %1\n").arg(line);
    return text + QStringLiteral("```\n");
}

// One list of items.
inline QString listReply(int items = 500) {
    QString text;
    for (int i = 1; i <= items; ++i)
        text += QStringLiteral("- item %1 with a few words of text\n").arg(i);
    return text;
}

} // namespace markdownfixtures
