/*
 * Enforces limits by correcting the text after each change, which covers typing, pasting and text
 * set by code. The line field is filtered as a whole, while the document loses only the excess of
 * the latest insertion.
 */
#include "ui/InputLimits.h"

#include "core/InputLimit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

void limitLineInput(QLineEdit* edit, qsizetype maxUnits) {
    const auto apply = [edit, maxUnits](const QString& text) {
        const QString kept = inputLimit::singleLine(text, maxUnits);
        if (kept != text) {
            const int cursor = edit->cursorPosition();
            // setText emits textChanged again; the nested call ends as soon as singleLine has
            // nothing left to alter. It also moves the cursor, hence the restoring below.
            edit->setText(kept);
            edit->setCursorPosition(qMin(cursor, int(kept.size())));
        }
    };
    QObject::connect(edit, &QLineEdit::textChanged, edit, apply);
    apply(edit->text());
}

void limitTextInput(QPlainTextEdit* edit, qsizetype maxUnits) {
    QTextDocument* document = edit->document();
    // Only an insertion can pass the limit, and by at most what it inserted: the excess is cut
    // from the inserted text's end.
    QObject::connect(document, &QTextDocument::contentsChange, edit,
                     [document, maxUnits](int position, int, int added) {
                         // characterCount includes the document's closing paragraph separator,
                         // which is not part of the text.
                         const qsizetype length = document->characterCount() - 1;
                         if (added <= 0 || length <= maxUnits) {
                             return;
                         }
                         // With a limit of 10, inserting 5 units at position 4 to reach 13 gives
                         // end 9 and start 6, so units 6 to 8 go.
                         const int end = qMin(position + added, int(length));
                         int start = qMax(position, end - int(length - maxUnits));
                         if (start > 0 && document->characterAt(start).isLowSurrogate()) {
                             --start;
                         }
                         QTextCursor cursor(document);
                         cursor.setPosition(start);
                         cursor.setPosition(end, QTextCursor::KeepAnchor);
                         cursor.removeSelectedText();
                     });
}
