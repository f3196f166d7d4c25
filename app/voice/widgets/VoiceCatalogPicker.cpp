/*
 * Builds a searchable list page around a state object that is also the list's model. The delegate
 * paints each row from the model's roles, so no row has a widget of its own. Typing, clicks,
 * refresh and back are handed to the state, and its changed signal comes back through showState,
 * which sets the error line and swaps the refresh button with its spinner. The state works on the
 * page's host, so the host is made first and destroyed last. Loading can be tied to the first
 * frame through firstFrameShown, which showEvent posts once.
 */
#include "voice/widgets/VoiceCatalogPicker.h"

#include "chat/widgets/ModelPageFrame.h"
#include "core/PageHost.h"
#include "core/Promise.h"
#include "i18n/I18n.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "voice/VoiceCatalogPickerState.h"
#include "voice/widgets/ManualVoiceIdDialog.h"

#include <QEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <any>
#include <cmath>

namespace voiceCatalogPickerView {

using Kind = VoiceCatalogPickerState::RowKind;
namespace metrics = IosStyle::modelCatalog;

// An invalid index yields an empty variant and so the enumeration's zero value, which looks like a
// real kind. Where a row may not exist, check isValid() first, as closesBox does.
Kind kindOf(const QModelIndex& index) {
    return index.data(VoiceCatalogPickerState::kindRole).value<Kind>();
}

bool opensBox(const QModelIndex& index) {
    return index.data(VoiceCatalogPickerState::firstInBoxRole).toBool();
}

// An option closes its box when the next row is of another kind or there is none. With options in
// rows 3 and 4 and a note in row 5, row 3 gives false and row 4 true. Rows that are not options
// give true as well.
bool closesBox(const QModelIndex& index) {
    const QModelIndex next = index.sibling(index.row() + 1, 0);
    return kindOf(index) != Kind::option || !next.isValid() || kindOf(next) != Kind::option;
}

// Measures with the painter's current font, so the font must be set before this is called.
QString elided(const QPainter& painter, const QString& text, int width) {
    return painter.fontMetrics().elidedText(text, Qt::ElideRight, width);
}

// Paints the rows as the kit's grouped sections: headers, boxes of rows with hairlines between
// them, notes under the boxes, and the manual entry in a box of its own.
class RowDelegate final : public QStyledItemDelegate {
public:
    explicit RowDelegate(QListView* view)
        : QStyledItemDelegate(view)
        , view_(view) {}

    // The height depends on the kind, and for notes also on the viewport's width and the
    // translated text. Both the header and the manual row include the spacing above them, because
    // the list itself puts none between sections.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int width = view_->viewport()->width();
        switch (kindOf(index)) {
        case Kind::header:
            return {width, IosStyle::section::spacingAbove + metrics::headerHeight -
                               IosStyle::section::headerGap * 2};
        case Kind::option:
            return {width, metrics::rowHeight};
        case Kind::note:
            return {width, noteHeight(index, width)};
        case Kind::empty:
            return {width, IosStyle::settingsPage::lineHeight};
        case Kind::manual:
            return {width, IosStyle::section::spacingAbove + metrics::rowHeight};
        }
        return {width, metrics::rowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const IosPalette& colours = IosColors::current();
        const QRect area = option.rect;
        const int inset = IosStyle::section::textInset;
        // The view uses one painter for all its rows, so the font, pen and render hint set here
        // are undone before the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Rows carry translation keys, not texts. They are looked up at each paint, so a new
        // language shows without any change to the model.
        const QString key = index.data(VoiceCatalogPickerState::textKeyRole).toString();
        switch (kindOf(index)) {
        case Kind::header:
            painter->setFont(IosStyle::font(IosStyle::section::header));
            painter->setPen(colours.secondary);
            painter->drawText(area.adjusted(inset, 0, -inset, -IosStyle::section::headerGap),
                              Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                              elided(*painter, T(key).toUpper(), area.width() - 2 * inset));
            break;
        case Kind::note:
            painter->setFont(IosStyle::font(IosStyle::section::footer));
            painter->setPen(colours.secondary);
            painter->drawText(noteBox(area), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                              T(key));
            break;
        case Kind::empty:
            painter->setFont(IosStyle::font(IosStyle::settingsPage::line));
            painter->setPen(colours.secondary);
            painter->drawText(area, Qt::AlignCenter | Qt::TextSingleLine, T(key));
            break;
        case Kind::option:
            paintOption(*painter, option, index, colours);
            break;
        case Kind::manual:
            paintManual(*painter, option, key, colours);
            break;
        }
        painter->restore();
    }

private:
    // Shared by paint and noteHeight, so that a note is measured at the very width it is later
    // wrapped to.
    static QRect noteBox(const QRect& area) {
        const int inset = IosStyle::section::textInset;
        return area.adjusted(inset, IosStyle::section::footerGap, -inset, 0);
    }

    static int noteHeight(const QModelIndex& index, int width) {
        // This local name hides the namespace alias metrics within the function.
        const QFontMetrics metrics(IosStyle::font(IosStyle::section::footer));
        const QString text = T(index.data(VoiceCatalogPickerState::textKeyRole).toString());
        // Only the width of this box matters, hence the zero height. The text is then wrapped in a
        // rectangle tall enough not to limit it, and at least 1 wide in case the insets use up a
        // very narrow view.
        const QRect box = noteBox(QRect(0, 0, width, 0));
        const QRect needed =
            metrics.boundingRect(QRect(0, 0, qMax(box.width(), 1), 10'000),
                                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        return IosStyle::section::footerGap + needed.height() + 2;
    }

    // The box's ground for one row: rounded where the box begins or ends.
    static void paintGround(QPainter& painter, const QRect& area, bool first, bool last,
                            const QColor& fill) {
        // Each row draws its own slice of the box. On a side where the box goes on, the rounded
        // rectangle is stretched past the row by one radius, and the clip cuts the corners off.
        // For a middle row 44 high and a radius of 10 the shape runs from -10 to 54, so the
        // visible part has straight sides; a single row that is both first and last keeps all four
        // corners.
        const int radius = IosStyle::section::radius;
        QPainterPath path;
        path.addRoundedRect(QRectF(area.adjusted(0, first ? 0 : -radius, 0, last ? 0 : radius)),
                            radius, radius);
        painter.save();
        painter.setClipRect(area);
        painter.fillPath(path, fill);
        painter.restore();
    }

    static QColor groundOf(const QStyleOptionViewItem& option, const IosPalette& colours) {
        const bool hovered = (option.state & QStyle::State_MouseOver) != 0;
        // The hover tint is mixed into the surface colour beforehand, so the ground is filled in
        // one pass.
        return hovered ? IosColors::compositeOver(colours.label, 0.05, colours.surface)
                       : colours.surface;
    }

    static void paintOption(QPainter& painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index, const IosPalette& colours) {
        const QRect area = option.rect;
        const bool first = opensBox(index);
        paintGround(painter, area, first, closesBox(index), groundOf(option, colours));
        const int inset = IosStyle::row::horizontalPadding;
        const QRect text = area.adjusted(inset, 0, -inset, 0);
        const QVariant label = index.data(VoiceCatalogPickerState::labelRole);
        // The id has the full width unless a label claims part of it below.
        int idWidth = text.width();
        painter.setFont(IosStyle::font(IosStyle::settingsPage::value));
        if (label.isValid()) {
            // The label, looked up, as the row's value on the right, in at most half the row.
            const QString value = T(label.toString());
            // Rounded up: the exact advance as a width may elide the last letter.
            const int needed =
                int(std::ceil(QFontMetricsF(painter.font()).horizontalAdvance(value))) + 1;
            // The value takes what it needs, up to the style's maximum and half the row. With 300
            // of text width and 80 needed, it gets 80 if the maximum allows, and the id keeps 220
            // less the trailing gap. If 200 were needed, the value would be cut to 150 at most.
            const int valueWidth =
                qMin(needed, qMin(IosStyle::settingsPage::valueMaxWidth, text.width() / 2));
            painter.setPen(colours.secondary);
            painter.drawText(text, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                             elided(painter, value, valueWidth));
            idWidth -= valueWidth + IosStyle::row::trailingGap;
        }
        painter.setFont(IosStyle::font(metrics::id));
        painter.setPen(colours.label);
        painter.drawText(
            text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            elided(painter, index.data(VoiceCatalogPickerState::optionIdRole).toString(), idWidth));
        // Each row but the first draws the hairline at its own top, so a box of three rows has two
        // lines and none at its edges.
        if (!first) {
            painter.setPen(QPen(colours.separator, IosStyle::section::separatorThickness));
            const qreal y = area.top() + IosStyle::section::separatorThickness / 2;
            // QRect::right() is the last pixel inside the row, hence the 1 added to reach the
            // edge.
            painter.drawLine(QPointF(area.left() + inset, y), QPointF(area.right() + 1, y));
        }
    }

    static void paintManual(QPainter& painter, const QStyleOptionViewItem& option,
                            const QString& key, const IosPalette& colours) {
        // Takes off the spacing that sizeHint added, leaving a box of rowHeight separated from the
        // section above.
        const QRect box = option.rect.adjusted(0, IosStyle::section::spacingAbove, 0, 0);
        paintGround(painter, box, true, true, groundOf(option, colours));
        const int inset = IosStyle::row::horizontalPadding;
        const int icon = metrics::iconSize;
        const qreal ratio = painter.device()->devicePixelRatioF();
        // QRect::center() rounds down for an even height, which the added 1 makes up for. In a box
        // 44 high starting at 0 the centre is 21; an icon of 20 then starts at 12 and leaves 12
        // below it.
        painter.drawPixmap(
            QPoint(box.left() + inset, box.center().y() - icon / 2 + 1),
            KitIcons::tinted(KitIcons::icon(KitIcons::Glyph::edit), icon, colours.blue, ratio));
        painter.setFont(IosStyle::font(metrics::id));
        painter.setPen(colours.blue);
        const QRect text = box.adjusted(inset + icon + IosStyle::row::leadingGap, 0, -inset, 0);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         elided(painter, T(key), text.width()));
    }

    // Also the delegate's parent, so the delegate does not outlive it.
    QListView* view_;
};

// The rows fill the rest of the page and scroll on their own; only the rows in view are laid
// out and painted, however many ids the service reported.
class RowList final : public QListView {
public:
    explicit RowList(QWidget* parent)
        : QListView(parent) {
        setObjectName(QStringLiteral("voice-catalog-rows"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setSelectionMode(QAbstractItemView::NoSelection);
        // A resize lays the rows out again, which the notes need because their height follows the
        // width.
        setResizeMode(QListView::Adjust);
        // Rows are laid out 200 at a time with a return to the event loop in between, so a long
        // catalogue does not hold up the page.
        setLayoutMode(QListView::Batched);
        setBatchSize(200);
        setMouseTracking(true);
        // Lets the page's own background show around the boxes and in the gaps between them.
        viewport()->setAutoFillBackground(false);
        setItemDelegate(new RowDelegate(this));
    }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        // The first click already acted; the second would close the page once more.
        event->accept();
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) {
            // Notes change their height with their text.
            scheduleDelayedItemsLayout();
        }
        // Colours and texts are read while painting, so a repaint is enough to pick up new ones.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) {
            viewport()->update();
        }
        QListView::changeEvent(event);
    }
};

} // namespace voiceCatalogPickerView

// The host factory is called while the page is still being constructed, so it may treat its
// argument only as a plain QWidget. It is not kept and need not outlive the constructor.
VoiceCatalogPicker::VoiceCatalogPicker(VoiceCatalogPickerRequest request,
                                       const PageHostFactory& host, QWidget* parent)
    : QWidget(parent)
    , host_(host(this)) {
    setObjectName(QStringLiteral("voice-catalog-picker"));
    state_ = std::make_unique<VoiceCatalogPickerState>(
        std::move(request), *host_,
        [this](QString initialId) { return askManualId(std::move(initialId)); });
    // A borrowed pointer for the callbacks below; state_ stays the owner, and the list does not
    // take over its model either.
    VoiceCatalogPickerState* state = state_.get();
    QList<QWidget*> actions;
    // Button and spinner are created together or not at all. Without a refresh both stay null,
    // which showState tests on the button alone.
    if (state->canRefresh()) {
        refreshButton_ = new IosNavButton(
            KitIcons::icon(KitIcons::Glyph::refresh), [state] { state->refresh(); },
            QStringLiteral("i18n.refresh"));
        // The button's place shows a spinner while a load runs.
        refreshSpinner_ = new IosActivityIndicator(IosStyle::modelPage::iconSize);
        actions = {refreshButton_, refreshSpinner_};
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    back_ = iosBackButton([state] { state->back(); });
    outer->addWidget(
        iosAppBar({.title = state->title(), .actions = actions, .leading = back_}, this));
    auto* column = new QVBoxLayout;
    const int margin = IosStyle::modelPage::margin;
    // There is no bottom margin, so the rows scroll right to the page's lower edge.
    column->setContentsMargins(margin, margin, margin, 0);
    column->setSpacing(0);
    outer->addLayout(column, 1);
    search_ = modelSearchField(this, QStringLiteral("i18n.search_id_or_name"));
    column->addWidget(search_);
    error_ =
        new WrappedText({}, IosStyle::modelPage::line, &IosPalette::destructive, 0, false, this);
    error_->setObjectName(QStringLiteral("voice-catalog-error"));
    error_->setContentsMargins(IosStyle::section::textInset, margin / 2, 0, 0);
    column->addWidget(error_);
    list_ = new voiceCatalogPickerView::RowList(this);
    list_->setModel(state);
    column->addWidget(list_, 1);
    connect(search_, &QLineEdit::textChanged, state, &VoiceCatalogPickerState::setQuery);
    // Enter on the current row; a style that activates on a single click sends both signals.
    connect(list_, &QAbstractItemView::activated, state,
            [state](const QModelIndex& index) { state->activate(index.row()); });
    // One click must activate a row once. If the style activates on a single click, the view sends
    // activated too and this handler leaves the work to it; otherwise clicked is the only signal
    // and acts here. The hint is asked at each click, so a change of style is followed.
    connect(list_, &QAbstractItemView::clicked, state, [this, state](const QModelIndex& index) {
        if (!list_->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr,
                                       list_)) {
            state->activate(index.row());
        }
    });
    connect(state, &VoiceCatalogPickerState::changed, this, &VoiceCatalogPicker::showState);
    // Sets the first appearance, since the error line and the refresh controls have not been
    // matched to the state yet.
    showState();
}

// The controller goes before the host it uses.
VoiceCatalogPicker::~VoiceCatalogPicker() {
    // The list is a child widget and is deleted only after this body, so it must let go of the
    // model before the model is destroyed.
    list_->setModel(nullptr);
    state_.reset();
}

QCoro::Task<std::optional<QString>> VoiceCatalogPicker::askManualId(QString initialId) {
    // Shared between this coroutine and the overlay's callback, so the promise lives as long as
    // either needs it.
    auto answer = std::make_shared<Promise<std::optional<QString>>>();
    Future<std::optional<QString>> chosen = answer->future();
    // An alert, so centred on every platform (a plain modal popup rises as a sheet on phones).
    new ModalOverlay(
        window(), new ManualVoiceIdDialog(initialId),
        [answer](std::any result) {
            // The pointer form of any_cast gives null for an empty result or another type instead
            // of throwing. Closing without an id thus becomes nullopt, while a QString, even an
            // empty one, counts as an answer.
            const auto* id = std::any_cast<QString>(&result);
            answer->set(id != nullptr ? std::optional<QString>(*id) : std::nullopt);
        },
        ModalOverlay::Placement::centred);
    // The coroutine is suspended here until the overlay's callback sets the answer; the event loop
    // keeps running meanwhile.
    co_return co_await chosen;
}

// Sets everything from the state's current values and keeps none of its own, so it can run after
// any change and in any order.
void VoiceCatalogPicker::showState() {
    const auto& error = state_->error();
    error_->setVisible(error.has_value());
    if (error) {
        error_->setKey(*error);
    }
    if (refreshButton_ != nullptr) {
        const bool loading = state_->loading();
        refreshButton_->setEnabled(!loading);
        refreshButton_->setVisible(!loading);
        refreshSpinner_->setVisible(loading);
    }
}

void VoiceCatalogPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page is shown again whenever it returns to view, but the first-frame call is posted for
    // the first time only.
    if (shownOnce_) {
        return;
    }
    shownOnce_ = true;
    // After the first frame: the posted call runs once the pending paint has been handled, and
    // not at all when the page has gone by then.
    QTimer::singleShot(0, this, [this] {
        // The page may have been hidden between the post and this call.
        if (isVisible()) {
            state_->firstFrameShown();
        }
    });
}

void VoiceCatalogPicker::paintEvent(QPaintEvent*) {
    fillWithRole(this, &IosPalette::background);
}

AppPageRoute<QString> voiceCatalogPickerRoute(VoiceCatalogPickerRequest request,
                                              PageHostFactory host) {
    // The factory keeps its own request and host and copies the request into the page, so each
    // call can build a fresh one.
    return appPageRoute<QString>([request = std::move(request), host = std::move(host)] {
        return new VoiceCatalogPicker(request, host);
    });
}
