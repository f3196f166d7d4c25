// A QTextDocument as text: every block in document order with its list, table cell, block
// format, and each fragment's text and character format. Two documents that dump alike show
// alike. Object indices are left out (they count objects ever made, not what shows).
#pragma once

#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <map>

namespace testsupport {

inline QString formatProperties(const QTextFormat& format) {
    QString out;
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (it.key() == QTextFormat::ObjectIndex)
            continue;
        QString value = it.value().toString();
        if (value.isEmpty())
            value = QString::fromLatin1(it.value().typeName());
        out += QStringLiteral("%1=%2;").arg(it.key()).arg(value);
    }
    return out;
}

inline QString dumpDocument(const QTextDocument& document) {
    QString out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        out += QStringLiteral("block{") + formatProperties(block.blockFormat()) + u'}';
        if (QTextList* list = block.textList())
            out += QStringLiteral(" list{%1#%2}")
                       .arg(formatProperties(list->format()))
                       .arg(list->itemNumber(block));
        QTextCursor cursor(block);
        if (QTextTable* table = cursor.currentTable()) {
            const QTextTableCell cell = table->cellAt(block.position());
            out += QStringLiteral(" cell{%1,%2 of %3x%4 %5}")
                       .arg(cell.row())
                       .arg(cell.column())
                       .arg(table->rows())
                       .arg(table->columns())
                       .arg(formatProperties(table->format()));
        }
        out += u'\n';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            out += QStringLiteral("  \"") + fragment.text() + QStringLiteral("\" ") +
                   formatProperties(fragment.charFormat()) + u'\n';
        }
    }
    return out;
}

} // namespace testsupport
