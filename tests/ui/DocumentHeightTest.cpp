/*
 * Checks that documentHeightAt gives the height a text document takes at some width while the
 * document's own text width stays put, and that text is laid out only when needed. A spy on the
 * layout's documentSizeChanged signal counts the layouts: a count that stands still means the
 * answer came without one. The tests go from a repeated question, over changes that must void an
 * earlier answer, to lines that all fit, where the heights are compared with those of a separately
 * laid out copy.
 */
#include "ui/DocumentHeight.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QSignalSpy>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>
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
    // Attached after Document has set its text and width, so the count holds only what the
    // measuring calls cause.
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
    // Every change must make the text taller at 120. A margin of 60 on both sides, for one, uses
    // up 2 * 60 = 120, the whole width.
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

// The height a copy of the document's text takes when it is really laid out at width.
int laidOutHeight(const QString& plain, int width) {
    // A new document for each call, so that nothing the measured one may remember can reach the
    // expected height.
    QTextDocument copy;
    copy.setPlainText(plain);
    copy.setTextWidth(width);
    return int(std::ceil(copy.size().height()));
}

TEST(DocumentHeight, ShortLinesAtAnyWidthFromTheirWidestOnKeepTheirLayoutAndHeight) {
    QString shortLines;
    for (int i = 0; i < 200; ++i)
        shortLines += QStringLiteral("line %1 of a list\n").arg(i);
    // shortLines ends in a line break, so the long text forms a paragraph of its own.
    const QString withOneLong = shortLines + text + text;
    for (const QString& plain : {shortLines, withOneLong}) {
        QTextDocument document;
        document.setPlainText(plain);
        document.setTextWidth(600);
        const int widest = int(std::ceil(document.idealWidth()));
        for (const int width : {widest, widest + 50, 900, widest / 2}) {
            SCOPED_TRACE(QStringLiteral("%1 lines, width %2")
                             .arg(document.blockCount())
                             .arg(width)
                             .toStdString());
            QSignalSpy layouts(document.documentLayout(),
                               &QAbstractTextDocumentLayout::documentSizeChanged);
            EXPECT_EQ(documentHeightAt(document, width), laidOutHeight(plain, width));
            // With the long paragraph this is false at each width, so a layout is expected there
            // even at widest.
            const bool unwrapped = plain == shortLines && width >= widest;
            EXPECT_EQ(layouts.isEmpty(), unwrapped) << "laid out only where a line may break";
            EXPECT_EQ(document.textWidth(), 600);
        }
    }
}

} // namespace
