// Markdown for the PDF tests and benchmarks: a report that mixes Chinese and Latin text, headings,
// lists, code and a long table, grown to a given size.
#pragma once

#include <QString>

namespace pdffixtures {

// One section: a heading, paragraphs in both scripts, both kinds of list, a code block and a
// table of tableRows body rows.
inline QString mixedSection(int number, int tableRows) {
    const QString n = QString::number(number);
    QString text = QStringLiteral("## 第%1节 Section %1\n\n").arg(n);
    text += QStringLiteral("这是第%1节的中文段落，说明测量的方法、数据的来源和结论，"
                           "句子足够长，所以会在页面宽度处换行。\n\n")
                .arg(n);
    text += QStringLiteral("This is the Latin paragraph of section %1, with **bold**, _slanted_ "
                           "and `inline code` words and a [link](https://example.com/%1).\n\n")
                .arg(n);
    text += QStringLiteral("- 第一点 first point\n- second point 第二点\n\n");
    text += QStringLiteral("1. one\n2. 二\n3. three\n\n");
    text += QStringLiteral("```\nint value = %1;\nreturn value * 2;\n```\n\n").arg(n);
    text += QStringLiteral("| 名称 Name | 数量 Count | 说明 Note |\n|---|---|---|\n");
    for (int row = 1; row <= tableRows; ++row) {
        text += QStringLiteral("| 项目%1-%2 | %2 | row %2 of section %1 |\n").arg(n).arg(row);
    }
    return text + u'\n';
}

// A title and sections until the UTF-8 form reaches at least targetBytes (one section at least),
// cut back to at most maxBytes whole sections when maxBytes is set.
inline QString mixedDocument(qsizetype targetBytes = 0, int tableRows = 40,
                             qsizetype maxBytes = 0) {
    QString text = QStringLiteral("# 报告 Report\n\n");
    for (int number = 1;; ++number) {
        const QString next = text + mixedSection(number, tableRows);
        if (maxBytes > 0 && next.toUtf8().size() > maxBytes)
            return text;
        text = next;
        if (text.toUtf8().size() >= targetBytes)
            return text;
    }
}

} // namespace pdffixtures
