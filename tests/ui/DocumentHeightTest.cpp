#include "ui/DocumentHeight.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QSignalSpy>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString text = QStringLiteral(
    "A paragraph long enough to wrap onto several lines when the width is narrow, and onto "
    "fewer lines when it is wide.");

struct Document {
    QTextDocument document;
    Document() {
        document.setPlainText(text);
        // Indented, so that the indent's width tells in the height.
        QTextCursor cursor(&document);
        QTextBlockFormat indented;
        indented.setIndent(1);
        cursor.setBlockFormat(indented);
        document.setTextWidth(600);
    }
};

TEST(DocumentHeight, AWidthAskedAgainIsAnsweredWithoutLayingTheTextOutAgain) {
    Document d;
    QSignalSpy layouts(d.document.documentLayout(),
                       &QAbstractTextDocumentLayout::documentSizeChanged);
    const int narrow = documentHeightAt(d.document, 120);
    const int first = int(layouts.count());
    EXPECT_GT(first, 0);
    EXPECT_EQ(documentHeightAt(d.document, 120), narrow);
    EXPECT_EQ(layouts.count(), first);
    EXPECT_EQ(d.document.textWidth(), 600) << "the shown width stays";
    EXPECT_GT(narrow, documentHeightAt(d.document, 600));
}

TEST(DocumentHeight, ATextFontMarginOrIndentChangedIsMeasuredAnew) {
    struct Case {
        const char* name;
        std::function<void(QTextDocument&)> change;
    };
    const Case cases[] = {
        {"text", [](QTextDocument& doc) { doc.setPlainText(text + QLatin1Char(' ') + text); }},
        {"font",
         [](QTextDocument& doc) {
             QFont font = doc.defaultFont();
             font.setPixelSize(40);
             doc.setDefaultFont(font);
         }},
        {"margin", [](QTextDocument& doc) { doc.setDocumentMargin(60); }},
        {"indent", [](QTextDocument& doc) { doc.setIndentWidth(60); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document d;
        const int before = documentHeightAt(d.document, 120);
        c.change(d.document);
        EXPECT_GT(documentHeightAt(d.document, 120), before);
    }
}

} // namespace
