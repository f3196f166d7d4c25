/*
 * Lists models, loose or in groups that open, as a view exactly as tall as its rows, so it never
 * scrolls by itself. ModelCatalogState holds the rows and decides what activating one does; the
 * delegate reads a row's kind from it and draws and sizes the row accordingly. New models or a new
 * query go to the state, whose reset makes the view fit its height again. A chosen model comes
 * back as the state's selected signal and is passed to the callback given at construction.
 */
#include "chat/widgets/ModelCatalog.h"

#include "chat/ModelCatalogState.h"
#include "i18n/I18n.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/KitIcons.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

namespace catalogStyle = IosStyle::modelCatalog;
using Kind = ModelCatalogState::RowKind;

Kind kindOf(const QModelIndex& index) {
    return index.data(ModelCatalogState::kindRole).value<Kind>();
}

// The pixel ratio is handed on so that the icon is rendered for the screen's real resolution and
// stays sharp on dense displays.
void drawGlyph(QPainter& painter, KitIcons::Glyph glyph, const QRect& box, const QColor& colour,
               qreal ratio) {
    painter.drawPixmap(box.topLeft(),
                       KitIcons::tinted(KitIcons::icon(glyph), box.width(), colour, ratio));
}

class CatalogDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The view's width is taken as it is; the height depends on the kind alone, never on the
        // text.
        return {option.rect.width(), heightOf(kindOf(index))};
    }

    // Static because fitRows adds up the same heights without a delegate at hand. If it and
    // sizeHint disagreed, the list would cut off its last rows or leave a blank strip.
    static int heightOf(Kind kind) {
        switch (kind) {
        case Kind::header:
            return catalogStyle::headerHeight;
        case Kind::group:
            return catalogStyle::groupRowHeight;
        case Kind::groupNote:
        case Kind::footer:
        case Kind::empty:
            return catalogStyle::noteHeight;
        case Kind::model:
        case Kind::groupedModel:
            return catalogStyle::rowHeight;
        }
        // Reached by a value outside the enum; the switch has no default, so a compiler can warn
        // about a kind that was forgotten.
        return catalogStyle::rowHeight;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const IosPalette& colours = IosColors::current();
        const Kind kind = kindOf(index);
        const QRect area = option.rect;
        const int inset = IosStyle::row::horizontalPadding;
        const qreal ratio = painter->device()->devicePixelRatioF();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Headers and footers lie outside the filled box, and since the viewport does not fill
        // itself, the page behind shows through.
        const bool inBox = kind != Kind::header && kind != Kind::footer;
        if (inBox) {
            QColor fill = colours.surface;
            // Notes and the empty text do not react to the pointer, so they stay unlit.
            if (option.state & QStyle::State_MouseOver && kind != Kind::groupNote &&
                kind != Kind::empty) {
                fill = IosColors::compositeOver(colours.label, 0.05, colours.surface);
            }
            painter->fillRect(area, fill);
        }
        const QString key = index.data(ModelCatalogState::textKeyRole).toString();
        switch (kind) {
        case Kind::header: {
            painter->setFont(IosStyle::font(IosStyle::section::header));
            painter->setPen(colours.secondary);
            const QStringList args = index.data(ModelCatalogState::textArgsRole).toStringList();
            // Put in capitals after the arguments are filled in, so they are capitalised too.
            drawLine(*painter, area.adjusted(inset, 0, -inset, -4), F(key, args).toUpper(),
                     Qt::AlignBottom);
            break;
        }
        case Kind::footer:
        case Kind::empty:
        case Kind::groupNote: {
            painter->setFont(IosStyle::font(catalogStyle::note));
            painter->setPen(colours.secondary);
            // A group's note is indented like the models of a group, which shows that it belongs
            // to the group above.
            const int left = inset + (kind == Kind::groupNote ? catalogStyle::indent : 0);
            drawLine(*painter, area.adjusted(left, 0, -inset, 0), T(key), Qt::AlignVCenter);
            break;
        }
        case Kind::model:
        case Kind::groupedModel: {
            const int left = inset + (kind == Kind::groupedModel ? catalogStyle::indent : 0);
            const int chevron = IosStyle::row::chevronSize;
            painter->setFont(IosStyle::font(catalogStyle::id));
            painter->setPen(colours.label);
            // The text ends before the arrow: with an inset of 16, an arrow of 14 and a gap of 8
            // it stops 38 pixels from the right edge.
            drawLine(*painter,
                     area.adjusted(left, 0, -(inset + chevron + IosStyle::row::trailingGap), 0),
                     index.data(ModelCatalogState::modelIdRole).toString(), Qt::AlignVCenter);
            // QRect::right() is the last pixel inside, hence the 1 added. In a row 300 wide at 0,
            // with an inset of 16 and an arrow of 14, the arrow starts at 299 - 16 - 14 + 1 = 270
            // and leaves 16 pixels free.
            drawGlyph(*painter, KitIcons::Glyph::chevronRight,
                      QRect(area.right() - inset - chevron + 1, area.center().y() - chevron / 2,
                            chevron, chevron),
                      colours.secondary, ratio);
            drawSeparator(*painter, index, area, left, colours);
            break;
        }
        case Kind::group:
            paintGroup(*painter, index, area, colours, ratio);
            break;
        }
        painter->restore();
    }

private:
    static void drawLine(QPainter& painter, const QRect& box, const QString& text,
                         Qt::Alignment vertical) {
        // Measured with the painter's current font, so callers must set the font before they call
        // this.
        const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, box.width());
        painter.drawText(box, Qt::AlignLeft | vertical | Qt::TextSingleLine, shown);
    }

    // A hairline above every row of the box but its first.
    static void drawSeparator(QPainter& painter, const QModelIndex& index, const QRect& area,
                              int left, const IosPalette& colours) {
        // The first row of the list and a row right after a header begin a box, and a line there
        // would double its edge.
        if (index.row() == 0 || kindOf(index.sibling(index.row() - 1, 0)) == Kind::header) {
            return;
        }
        painter.setPen(QPen(colours.separator, IosStyle::section::separatorThickness));
        // A pen is centred on its line; the shift by half the thickness keeps the upper half of
        // the stroke from falling into the row above.
        const qreal y = area.top() + IosStyle::section::separatorThickness / 2;
        painter.drawLine(QPointF(area.left() + left, y), QPointF(area.right() + 1, y));
    }

    static void paintGroup(QPainter& painter, const QModelIndex& index, const QRect& area,
                           const IosPalette& colours, qreal ratio) {
        const int inset = IosStyle::row::horizontalPadding;
        const int icon = catalogStyle::iconSize;
        const int chevron = IosStyle::row::chevronSize;
        drawGlyph(painter, KitIcons::Glyph::folder,
                  QRect(area.left() + inset, area.center().y() - icon / 2, icon, icon),
                  colours.blue, ratio);
        // Used twice: as the text's offset and as the start of the separator, so the line begins
        // under the text and not under the folder.
        const int textLeft = inset + icon + IosStyle::row::leadingGap;
        const QRect textBox = area.adjusted(textLeft, IosStyle::row::verticalPadding,
                                            -(inset + chevron + IosStyle::row::trailingGap),
                                            -IosStyle::row::verticalPadding);
        const QString name = T(index.data(ModelCatalogState::textKeyRole).toString());
        const QString count =
            F(QStringLiteral("i18n.model_group_count"),
              {QString::number(index.data(ModelCatalogState::countRole).toLongLong())});
        painter.setFont(IosStyle::font(catalogStyle::group));
        painter.setPen(colours.label);
        // Name and count share one box, one held to its top and the other to its bottom, so the
        // row's height alone sets the space between them.
        drawLine(painter, textBox, name, Qt::AlignTop);
        painter.setFont(IosStyle::font(catalogStyle::count));
        painter.setPen(colours.secondary);
        drawLine(painter, textBox, count, Qt::AlignBottom);
        const bool open = index.data(ModelCatalogState::expandedRole).toBool();
        drawGlyph(painter, open ? KitIcons::Glyph::chevronDown : KitIcons::Glyph::chevronRight,
                  QRect(area.right() - inset - chevron + 1, area.center().y() - chevron / 2,
                        chevron, chevron),
                  colours.secondary, ratio);
        drawSeparator(painter, index, area, textLeft, colours);
    }
};

} // namespace

ModelCatalog::ModelCatalog(const QStringList& models, const QString& query,
                           std::function<void(const QString&)> onSelected, QWidget* parent)
    : QListView(parent)
    , state_(new ModelCatalogState(this))
    , onSelected_(std::move(onSelected)) {
    setObjectName(QStringLiteral("model-catalog"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Heights differ by kind; with uniform sizes the view would apply the first row's height to
    // the rest.
    setUniformItemSizes(false);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setItemDelegate(new CatalogDelegate(this));
    // The state is filled before the view and the reset signal are connected, so nothing is fitted
    // in between; the call at the end of the constructor sets the first height.
    state_->setQuery(query);
    state_->setModels(models);
    setModel(state_);
    connect(state_, &QAbstractItemModel::modelReset, this, &ModelCatalog::fitRows);
    // Enter on the current row; a style that activates on a single click sends both signals.
    connect(this, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { state_->activate(index.row()); });
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // Where the style activates on a single click, the handler above has acted already, and
        // calling activate here would run it twice for one click.
        if (!style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this)) {
            state_->activate(index.row());
        }
    });
    connect(state_, &ModelCatalogState::selected, this, [this](const QString& id) {
        if (onSelected_) {
            // The callback may lead to this widget's destruction, and onSelected_ with it; the
            // copy keeps the function alive until it returns.
            auto copy = onSelected_;
            copy(id);
        }
    });
    fitRows();
}

void ModelCatalog::setModels(const QStringList& models) {
    // The height follows by way of the state's reset signal, as it does for a new query.
    state_->setModels(models);
}

void ModelCatalog::setQuery(const QString& query) {
    state_->setQuery(query);
}

// In viewport coordinates, like visualRect.
QRect ModelCatalog::rowRect(int row) const {
    return visualRect(state_->index(row));
}

// Sums the rows' heights: a header of 30 and two models of 44 give 118, and no rows give 0. Must
// run after any change of the rows, since with the scroll bars off the overflow would be hidden.
void ModelCatalog::fitRows() {
    int height = 0;
    for (int row = 0; row < state_->rowCount(); ++row) {
        height += CatalogDelegate::heightOf(
            state_->index(row).data(ModelCatalogState::kindRole).value<Kind>());
    }
    setFixedHeight(height);
}

void ModelCatalog::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first click already acted; the second would activate the row once more.
    event->accept();
}

void ModelCatalog::changeEvent(QEvent* event) {
    // Texts and colours are looked up while painting, so a repaint is enough; the height stays, as
    // it depends on the kinds of the rows.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
    QListView::changeEvent(event);
}
