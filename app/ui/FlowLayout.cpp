/*
 * Lays items out in lines, breaking to a new one when the next item would not fit. Measuring and
 * placing run through the same arrange pass, so the height that heightForWidth promises is the
 * height setGeometry uses for the same width. Items that report themselves empty, such as hidden
 * widgets, take neither room nor a gap. Changes to the items or the alignment invalidate the
 * layout, so that it is worked out again.
 */
#include "ui/FlowLayout.h"

#include <QWidget>

FlowLayout::FlowLayout(int horizontalGap, int verticalGap, QWidget* parent)
    : QLayout(parent)
    , horizontalGap_(horizontalGap)
    , verticalGap_(verticalGap) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // The layout owns its items, though deleting a widget's item leaves the widget itself to its
    // parent.
    qDeleteAll(items_);
}

void FlowLayout::setLineAlignment(Qt::Alignment alignment) {
    lineAlignment_ = alignment;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int FlowLayout::count() const {
    return int(items_.size());
}

// Qt walks a layout by raising the index until it gets null, so an index out of range must be
// answered and not asserted.
QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// Ownership of the item passes to the caller; the destructor no longer sees it.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) {
        return nullptr;
    }
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest item: everything else wraps.
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            size = size.expandedTo(item->minimumSize());
        }
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Everything on one line.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        width += hint.width() + (shown > 0 ? horizontalGap_ : 0);
        height = qMax(height, hint.height());
        ++shown;
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// With width 100, both gaps 8 and three items of 40 by 20, the first line holds two (40 + 8 + 40 =
// 88); a third would need 136, so it wraps, and the height without margins is 20 + 8 + 20 = 48.
int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const bool right = lineAlignment_.testFlag(Qt::AlignRight);
    int y = area.y();
    // A line's items are collected before they are placed: a right-aligned line starts where its
    // width ends at the right edge.
    QList<std::pair<QLayoutItem*, QSize>> line;
    int lineWidth = 0;
    int lineHeight = 0;
    const auto placeLine = [&] {
        // An item wider than the area would give a negative offset; qMax starts its line at the
        // left edge instead.
        int x = area.x() + (right ? qMax(0, area.width() - lineWidth) : 0);
        for (const auto& [item, hint] : line) {
            if (place) {
                item->setGeometry(
                    QRect(QPoint(x, y), hint.boundedTo(QSize(area.width(), hint.height()))));
            }
            x += hint.width() + horizontalGap_;
        }
    };
    bool anyShown = false;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // A line always takes its first item, even one wider than the area.
        if (!line.isEmpty() && lineWidth + horizontalGap_ + hint.width() > area.width()) {
            placeLine();
            // Must follow placeLine, whose lambda reads y, line and lineWidth by reference.
            y += lineHeight + verticalGap_;
            line.clear();
            lineWidth = 0;
            lineHeight = 0;
        }
        lineWidth += (line.isEmpty() ? 0 : horizontalGap_) + hint.width();
        line.append({item, hint});
        lineHeight = qMax(lineHeight, hint.height());
        anyShown = true;
    }
    // With nothing to show, the margins are not counted either.
    if (!anyShown) {
        return 0;
    }
    // The loop places a line only when the next one begins, so the last is still waiting here.
    placeLine();
    // y began below the top margin.
    return y + lineHeight - rect.y() + contentsMargins().bottom();
}
