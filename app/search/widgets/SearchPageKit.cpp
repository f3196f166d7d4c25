/*
 * Builds the shared layout pieces of the search pages: a scroll area that returns its inner
 * column, and small widgets for the two ends of a row. It keeps no state, and apart from the
 * scroll area the widgets start without a parent, so the caller has to place them.
 */
#include "search/widgets/SearchPageKit.h"

#include "ui/IosStyle.h"
#include "ui/KitGlyph.h"
#include "ui/KitText.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int pageMargin = 16;
constexpr int valueMaxWidth = 320;

} // namespace

namespace searchPageKit {

// The column is installed on content before setWidget, which Qt requires for the content to show.
// Both fills are off so that the background painted by the page shows through.
QVBoxLayout* scrollingColumn(QWidget* page, QVBoxLayout* outer) {
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargin, 0, pageMargin, pageMargin);
    column->setSpacing(0);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    return column;
}

KitGlyph* rowIcon(KitIcons::Glyph glyph) {
    // Sized 8 less than the leading box, which leaves a margin around the glyph.
    return new KitGlyph(glyph, IosStyle::row::leadingBox - 8, &IosPalette::blue);
}

ElidedText* rowValue(const QString& textOrKey) {
    auto* value = new ElidedText(textOrKey, IosStyle::row::subtitle, &IosPalette::secondary);
    value->setMaximumWidth(valueMaxWidth);
    return value;
}

QWidget* trailing(const QList<QWidget*>& widgets) {
    auto* slot = new QWidget;
    auto* line = new QHBoxLayout(slot);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(IosStyle::row::trailingGap);
    for (QWidget* widget : widgets) {
        line->addWidget(widget, 0, Qt::AlignVCenter);
    }
    return slot;
}

} // namespace searchPageKit
