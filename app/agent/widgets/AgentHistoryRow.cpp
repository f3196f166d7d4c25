/*
 * Paints a task's row from the goal and subtitle roles of its index and keeps nothing between
 * rows. The layout is worked out from the right edge inwards: chevron, bin, then the text in what
 * is left. deleteRect alone fixes the bin's place, so a caller that asks it about a row gets the
 * box that paint uses.
 */
#include "agent/widgets/AgentHistoryRow.h"

#include "agent/AgentHistoryModel.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/KitIcons.h"

#include <QPainter>

QRect AgentHistoryRow::deleteRect(const QRect& row) {
    using namespace IosStyle::agentHistory;
    // QRect::right() is the last pixel inside, hence the + 1 below. In a row 400 wide from x = 0
    // this is 399 - 16 - 14 - 8 = 361, so the box covers 326 to 361 and the chevron starts 8
    // pixels later, at 370.
    const int right = row.right() - padding - chevron - gap;
    return {right - deleteBox + 1, row.top() + (row.height() - deleteBox) / 2, deleteBox,
            deleteBox};
}

QSize AgentHistoryRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), IosStyle::agentHistory::rowHeight};
}

void AgentHistoryRow::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    using namespace IosStyle::agentHistory;
    const IosPalette& colours = IosColors::current();
    const QRect rect = option.rect;
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    // The view's painter goes on to other rows, so the font, pen and hint set here are undone at
    // the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(rect, (option.state & QStyle::State_MouseOver) != 0
                                ? IosColors::compositeOver(colours.label, 0.04, colours.surface)
                                : colours.surface);

    const QRect bin = deleteRect(rect);
    // center() rounds down for an even size, which the + 1 makes up for: in a box from 326 to 361
    // it gives 343, and the icon covers 334 to 353 with 8 pixels free on both sides.
    const QRect binIcon(bin.center().x() - deleteIcon / 2 + 1,
                        bin.center().y() - deleteIcon / 2 + 1, deleteIcon, deleteIcon);
    painter->drawPixmap(binIcon, KitIcons::tinted(KitIcons::icon(KitIcons::Glyph::trash),
                                                  deleteIcon, colours.destructive, ratio));
    const QRect arrow(rect.right() - padding - chevron + 1,
                      rect.top() + (rect.height() - chevron) / 2, chevron, chevron);
    painter->drawPixmap(arrow, KitIcons::tinted(KitIcons::icon(KitIcons::Glyph::chevronRight),
                                                chevron, colours.secondary, ratio));

    const int left = rect.left() + padding;
    // The text stops one gap before the bin's box, not its icon: 326 - 8 - 16 = 302 pixels in a
    // row 400 wide.
    const int width = bin.left() - gap - left;
    const int middle = rect.top() + rect.height() / 2;
    painter->setFont(IosStyle::font(IosStyle::row::title));
    painter->setPen(colours.label);
    const QFontMetrics title = painter->fontMetrics();
    // Both lines grow away from the middle, so a larger font cannot make them overlap. In a row
    // from y = 0 the middle is 31: the title's box ends at 29 and the subtitle's starts at 33.
    painter->drawText(QRect(left, middle - title.height() - 1, width, title.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      title.elidedText(index.data(AgentHistoryModel::goalRole).toString(),
                                       Qt::ElideRight, width));
    painter->setFont(IosStyle::font(IosStyle::row::subtitle));
    painter->setPen(colours.secondary);
    const QFontMetrics detail = painter->fontMetrics();
    painter->drawText(QRect(left, middle + 2, width, detail.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      detail.elidedText(index.data(AgentHistoryModel::subtitleRole).toString(),
                                        Qt::ElideRight, width));
    painter->fillRect(QRect(left, rect.bottom(), rect.right() - left, 1), colours.separator);
    painter->restore();
}
