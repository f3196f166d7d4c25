/*
 * Builds the chat list panel and turns clicks and keys on its rows into calls on the panel's state
 * or the operations it holds. Data flows one way: the state signals a change, render() copies its
 * fields into the widgets, and the delegate draws rows from the state's model. Input returns
 * through eventFilter() and the list's activated signal to chooseRow() or openActions(), whose
 * picked action goes through act(). Painting and hit testing share RowGeometry. The state has to
 * exist before the list, and the widgets before the first render().
 */
#include "chat/widgets/TopicScreen.h"

#include "chat/widgets/RenameChatPopup.h"
#include "core/Platform.h"
#include "i18n/I18n.h"
#include "ui/AppRoutes.h"
#include "ui/DesktopPopupMenu.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/IosStyle.h"
#include "ui/KeyboardFocus.h"
#include "ui/KitGlyph.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

namespace listStyle = IosStyle::topicList;

// The keyboard's row: an accent outline inside the row.
constexpr qreal focusRing = 2;
constexpr qreal focusRadius = 8;

// Where the parts of a row go in its rectangle.
struct RowGeometry {
    QRect icon;
    QRect text;
    QRect trailing;

    // Row edges are inclusive, as in QRect, which explains the odd pixels here. In a row of height
    // 60 at top 0, center().y() is 29, so a box of 24 starts at 29 - 12 + 1 = 18 and leaves 18
    // pixels above and below; without the + 1 it would sit one pixel high.
    explicit RowGeometry(const QRect& row) {
        const int inset = listStyle::margin;
        icon = QRect(row.left() + inset, row.center().y() - listStyle::iconSize / 2 + 1,
                     listStyle::iconSize, listStyle::iconSize);
        // The + 4 lets the box reach three pixels into the right margin, because right() is
        // already one less than the row's outer edge.
        trailing = QRect(row.right() - inset - listStyle::moreSize + 4,
                         row.center().y() - listStyle::moreSize / 2 + 1, listStyle::moreSize,
                         listStyle::moreSize);
        // The text runs from the gap after the icon exactly to the left edge of the trailing box,
        // so a long title never slides under the more button.
        text = QRect(icon.right() + 1 + IosStyle::row::leadingGap, row.top(),
                     trailing.left() - icon.right() - 1 - IosStyle::row::leadingGap, row.height());
    }
};

// The list of chats; it shows its focused row once the keyboard is in use there.
class TopicListView final : public KeyboardFocus<QListView> {
public:
    using KeyboardFocus<QListView>::KeyboardFocus;

    // Focus alone is not enough: the keyboard must have brought it, as the base class reports, or
    // a key must have been pressed since the list got it.
    bool showsFocus() const { return hasFocus() && (keyboardFocus() || keyed_); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        keyed_ = true;
        // The key may change nothing but showsFocus(), in which case the view has no reason of its
        // own to repaint the current row.
        viewport()->update();
        KeyboardFocus<QListView>::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        // The next focus starts afresh, so a list that is later focused by a click does not
        // inherit the ring from earlier typing.
        keyed_ = false;
        KeyboardFocus<QListView>::focusOutEvent(event);
    }

private:
    bool keyed_ = false;
};

// Draws at the box's top left corner and takes the size from its width, so the boxes are meant to
// be square. The device pixel ratio is passed on so that the glyph is rendered for the screen's
// real resolution.
void drawRowGlyph(QPainter& painter, KitIcons::Glyph glyph, const QRect& box,
                  const QColor& colour) {
    painter.drawPixmap(box.topLeft(), KitIcons::tinted(KitIcons::icon(glyph), box.width(), colour,
                                                       painter.device()->devicePixelRatioF()));
}

// Paints a row entirely from the model's roles. It keeps a reference to the panel's state and
// reads the inputs on each paint, so a move between drawer and sidebar needs no new delegate.
class TopicRowDelegate final : public QStyledItemDelegate {
public:
    TopicRowDelegate(const TopicScreenState& state, QObject* parent)
        : QStyledItemDelegate(parent)
        , state_(state) {}

    // The height must stay the same for each row: the list is set to uniform item sizes and
    // applies one row's hint to the others.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), listStyle::rowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const IosPalette& colours = IosColors::current();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect area = option.rect;
        // In the sidebar the rows lie on its ground; in the drawer on the panel's surface.
        const bool sidebar = state_.inputs().persistent;
        const QColor ground = sidebar ? colours.background : colours.surface;
        // TopicListView declares no Q_OBJECT, so qobject_cast is not available for it. With
        // another widget, or none, the cast gives null and no focus is drawn.
        const auto* view = dynamic_cast<const TopicListView*>(option.widget);
        const bool focused =
            (option.state & QStyle::State_HasFocus) && view != nullptr && view->showsFocus();
        if (focused || option.state & QStyle::State_MouseOver) {
            // The tint is blended with the ground into one colour first, which is why the ground
            // has to match what lies behind the row. Rows at rest in the sidebar are not filled at
            // all and let its background through.
            painter->fillRect(area, IosColors::compositeOver(colours.label, 0.05, ground));
        } else if (!sidebar) {
            painter->fillRect(area, ground);
        }
        if (focused) {
            painter->setPen(QPen(colours.blue, focusRing));
            painter->setBrush(Qt::NoBrush);
            // The pen is 2 wide and centred 2 pixels inside the row, so the ring covers pixels 1
            // to 3 from the edge and is not cut off by the neighbouring rows.
            painter->drawRoundedRect(QRectF(area).adjusted(2, 2, -2, -2), focusRadius, focusRadius);
        }
        const RowGeometry geometry(area);
        paintIcon(*painter, index, geometry.icon, colours);
        // The two lines share the height around the middle. At a row height of 60 each gets 24:
        // the title takes 8 to 31 and the subtitle 34 to 57. The title is aligned to the bottom
        // and the subtitle to the top, so they stay close together whatever the font leaves over.
        const int lineHeight = area.height() / 2 - 6;
        const QRect titleBox(geometry.text.left(), area.top() + 8, geometry.text.width(),
                             lineHeight);
        const QRect subtitleBox(geometry.text.left(), titleBox.bottom() + 3, geometry.text.width(),
                                lineHeight);
        painter->setFont(IosStyle::font(listStyle::rowTitle));
        painter->setPen(colours.label);
        drawLine(*painter, titleBox, index.data(Qt::DisplayRole).toString(), Qt::AlignBottom);
        painter->setFont(IosStyle::font(listStyle::rowSubtitle));
        painter->setPen(colours.secondary);
        drawLine(*painter, subtitleBox, index.data(TopicListModel::subtitleRole).toString(),
                 Qt::AlignTop);
        // A match gets a chevron in place of the more glyph, in step with tapRow(), which treats
        // the whole width of a match row as one target. The glyph is centred in the trailing box,
        // and the box, not the glyph, is what takes the tap.
        const bool match = index.data(TopicListModel::isMatchRole).toBool();
        const int glyph = match ? IosStyle::row::chevronSize : IosStyle::navButton::iconSize - 3;
        const QRect trailing(geometry.trailing.center().x() - glyph / 2 + 1,
                             geometry.trailing.center().y() - glyph / 2 + 1, glyph, glyph);
        drawRowGlyph(*painter, match ? KitIcons::Glyph::chevronRight : KitIcons::Glyph::more,
                     trailing, colours.secondary);
        painter->setPen(QPen(colours.separator, IosStyle::section::separatorThickness));
        // The half pixel puts the line on the centre of the row's last pixel row, so a line up to
        // one pixel thick stays inside this row and the next row's fill cannot cover it.
        const qreal y = area.bottom() + 0.5;
        painter->drawLine(QPointF(geometry.text.left(), y), QPointF(area.right() + 1, y));
        painter->restore();
    }

private:
    static void drawLine(QPainter& painter, const QRect& box, const QString& text,
                         Qt::Alignment vertical) {
        // Line breaks become blanks before the text is measured, so the elided width is that of
        // the single line really drawn.
        const QString line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
        painter.drawText(box, Qt::AlignLeft | vertical | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(line, Qt::ElideRight, box.width()));
    }

    static void paintIcon(QPainter& painter, const QModelIndex& index, const QRect& box,
                          const IosPalette& colours) {
        const bool current = index.data(TopicListModel::isCurrentRole).toBool();
        const bool watch = index.data(TopicListModel::isWatchRole).toBool();
        drawRowGlyph(painter, watch ? KitIcons::Glyph::watch : KitIcons::Glyph::bubble, box,
                     current ? colours.blue : colours.secondary);
        if (!index.data(TopicListModel::isSearchedRole).toBool()) {
            return;
        }
        const int size = listStyle::badgeSize;
        // The badge hangs four pixels over the icon's lower right corner. Its filled disc hides
        // the icon beneath, so the globe drawn one pixel inside it stays readable.
        const QRect badge(box.right() - size + 5, box.bottom() - size + 5, size, size);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.surface);
        painter.drawEllipse(badge);
        drawRowGlyph(painter, KitIcons::Glyph::globe, badge.adjusted(1, 1, -1, -1), colours.blue);
    }

    const TopicScreenState& state_;
};

// The filter's name with a chevron; a heading for assistive technology.
class FilterHeader final : public KeyboardFocus<QAbstractButton> {
public:
    // Takes ownership of the text by making itself the parent. The trailing stretch keeps name and
    // chevron together at the left, while the button spans the full width.
    FilterHeader(ElidedText* text, std::function<void()> onTap, QWidget* parent)
        : KeyboardFocus<QAbstractButton>(parent) {
        setObjectName(QStringLiteral("topics-filter"));
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(IosStyle::section::textInset, 14, 0, 6);
        row->setSpacing(4);
        text->setParent(this);
        row->addWidget(text, 0);
        row->addWidget(
            new KitGlyph(KitIcons::Glyph::chevronDown, 12, &IosPalette::secondary, this));
        row->addStretch(1);
        connect(this, &QAbstractButton::clicked, this, std::move(onTap));
    }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so it must be defined; the text and the
    // chevron are child widgets that draw themselves.
    void paintEvent(QPaintEvent*) override {}
};

// Qt tries an object's class names up the inheritance chain. FilterHeader has no Q_OBJECT and
// therefore reports itself as QAbstractButton, a name that other buttons reach too, hence the test
// of the object name. Null passes the object on to the other factories. Renaming the header object
// without changing this string would lose the heading role.
QAccessibleInterface* filterHeaderAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("QAbstractButton") && object != nullptr &&
        object->objectName() == QLatin1String("topics-filter")) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Heading);
    }
    return nullptr;
}

// The switch has no default, so a compiler can warn when a new action is missing here; until it is
// added, such an action would get the trash glyph.
KitIcons::Glyph actionGlyph(TopicAction action) {
    switch (action) {
    case TopicAction::pin:
        return KitIcons::Glyph::pin;
    case TopicAction::move:
        return KitIcons::Glyph::folder;
    case TopicAction::rename:
        return KitIcons::Glyph::edit;
    case TopicAction::remove:
        break;
    }
    return KitIcons::Glyph::trash;
}

} // namespace

TopicScreen::TopicScreen(TopicScreenParts parts, TopicScreenOperations operations,
                         TopicScreenInputs inputs, QWidget* parent)
    : QWidget(parent) {
    // A function-local static is initialised once per process, so further panels do not register
    // the factory again.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(&filterHeaderAccessible);
        return true;
    }();
    (void)accessibleInstalled;
    // Copied out because inputs is moved into the state below, while the object name and the
    // header still depend on it.
    const bool persistent = inputs.persistent;
    setObjectName(persistent ? QStringLiteral("topics_true") : QStringLiteral("topics_false"));
    state_ = std::make_unique<TopicScreenState>(parts.store, parts.timers, parts.host,
                                                std::move(parts.agentTopic), std::move(operations),
                                                std::move(inputs));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = header(persistent);
    column->addWidget(header_);

    search_ = new IosTextField({.placeholder = QStringLiteral("i18n.search_history")}, this);
    search_->setContentsMargins(listStyle::margin, 0, listStyle::margin, 0);
    column->addWidget(search_);
    connect(search_, &IosTextField::textChanged, this,
            [this](const QString& text) { state_->setQuery(text); });

    error_ =
        new WrappedText({}, IosStyle::projectPage::line, &IosPalette::destructive, 0, false, this);
    error_->setContentsMargins(listStyle::margin + 4, 6, listStyle::margin, 0);
    column->addWidget(error_);

    filterText_ = new ElidedText({}, listStyle::filter, &IosPalette::secondary);
    filter_ = new FilterHeader(
        filterText_, [this] { state_->chooseFilter(); }, this);
    column->addWidget(filter_);

    body_ = new QStackedWidget(this);
    auto* spinnerPage = new QWidget(body_);
    auto* spinnerColumn = new QVBoxLayout(spinnerPage);
    spinner_ = new IosActivityIndicator(listStyle::spinnerSize, spinnerPage);
    spinnerColumn->addWidget(spinner_, 0, Qt::AlignHCenter | Qt::AlignTop);
    spinnerColumn->addStretch(1);
    // This has to stay the first page: render() selects the spinner by index 0 and the other pages
    // by pointer.
    body_->addWidget(spinnerPage);

    listPage_ = new QWidget(body_);
    auto* listColumn = new QVBoxLayout(listPage_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    list_ = new TopicListView(listPage_);
    list_->setObjectName(QStringLiteral("topics-list"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without selection the view still keeps a current row, which the arrow keys move and which
    // the focus ring and the menu keys use.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->viewport()->setAutoFillBackground(false);
    list_->setItemDelegate(new TopicRowDelegate(*state_, list_));
    list_->setModel(state_->rows());
    // Both are watched because mouse events arrive at the viewport and key presses at the list
    // itself; a context menu request is accepted from either.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    // Serves the keyboard. eventFilter() consumes left releases and double clicks on the viewport,
    // so the view does not raise this signal for them as well.
    connect(list_, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { chooseRow(index); });
    listColumn->addWidget(list_, 1);
    footnote_ =
        new WrappedText(QStringLiteral("i18n.history_matches_detail"), IosStyle::section::footer,
                        &IosPalette::secondary, 0, false, listPage_);
    footnote_->setContentsMargins(IosStyle::section::textInset, 6, listStyle::margin, 6);
    listColumn->addWidget(footnote_);
    body_->addWidget(listPage_);
    body_->addWidget(emptyState());
    column->addWidget(body_, 1);

    // A child of the viewport, so the rectangles from moreRect() fit it without mapping.
    moreAnchor_ = new QWidget(list_->viewport());
    moreAnchor_->setAttribute(Qt::WA_TransparentForMouseEvents);
    moreAnchor_->hide();

    IosRowOptions settings;
    settings.title = QStringLiteral("i18n.settings");
    settings.leading =
        new KitGlyph(KitIcons::Glyph::gear, IosStyle::row::leadingBox - 6, &IosPalette::secondary);
    settings.onTap = [this] {
        // The operation is looked up at the tap and may be unset; calling an empty std::function
        // would throw.
        if (state_->operations().onSettings) {
            state_->operations().onSettings();
        }
    };
    auto* settingsRow = new IosRow(std::move(settings), this);
    settingsRow->setObjectName(QStringLiteral("topics-settings"));
    column->addWidget(settingsRow);

    // Connected before start(), so that no change it signals is missed. The render() in between
    // brings the widgets in line with the initial state.
    connect(state_.get(), &TopicScreenState::changed, this, &TopicScreen::render);
    render();
    state_->start();
}

// Only builds the bar and returns it; the caller puts it into the layout and stores it in header_.
// That lets setInputs() build a second one while the first is still in place.
QWidget* TopicScreen::header(bool persistent) {
    auto* bar = new QWidget(this);
    bar->setFixedHeight(platform::isDesktopApp() ? listStyle::desktopHeaderHeight
                                                 : listStyle::phoneHeaderHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 4, 0);
    if (persistent) {
        row->addSpacing(listStyle::margin);
    } else {
        row->addWidget(new IosNavButton(
            KitIcons::icon(KitIcons::Glyph::close),
            [this] {
                if (state_->operations().onClose) {
                    state_->operations().onClose();
                }
            },
            QStringLiteral("i18n.close"), bar));
    }
    row->addWidget(
        new ElidedText(persistent ? QStringLiteral("Tavrine") : QStringLiteral("i18n.chats"),
                       listStyle::title, &IosPalette::label, bar),
        1);
    auto* newChat = new IosNavButton(
        KitIcons::icon(KitIcons::Glyph::edit), [this] { state_->newChat(); },
        QStringLiteral("i18n.new_chat"), bar);
    newChat->setObjectName(QStringLiteral("topics-new-chat"));
    row->addWidget(newChat);
    return bar;
}

// One page serves the three empty bodies; render() swaps its glyph and text. The stretches of 1
// and 2 place the content above the middle: 300 spare pixels split into 100 above and 200 below.
QWidget* TopicScreen::emptyState() {
    empty_ = new QWidget(body_);
    auto* column = new QVBoxLayout(empty_);
    column->addStretch(1);
    emptyIcon_ = new KitGlyph(KitIcons::Glyph::bubbles, listStyle::emptyIconSize,
                              &IosPalette::secondary, empty_);
    column->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
    emptyText_ =
        new WrappedText({}, listStyle::emptyLine, &IosPalette::secondary, 0, false, empty_);
    emptyText_->setAlignment(Qt::AlignCenter);
    column->addWidget(emptyText_);
    column->addStretch(2);
    return empty_;
}

void TopicScreen::setInputs(TopicScreenInputs inputs) {
    const bool persistent = inputs.persistent;
    // Must be compared before the state takes the new inputs, or the old value is gone and the
    // header would never change.
    const bool moved = persistent != state_->inputs().persistent;
    state_->setInputs(std::move(inputs));
    if (moved) {
        // The panel moved between the drawer and the sidebar: the same list, the other header.
        setObjectName(persistent ? QStringLiteral("topics_true") : QStringLiteral("topics_false"));
        QWidget* fresh = header(persistent);
        // replaceWidget() hands back the old layout item, which the caller must delete; the old
        // header widget itself remains a child of the panel.
        delete layout()->replaceWidget(header_, fresh);
        // No longer laid out, the old header would stay visible over the new one until its
        // deletion. That is deferred because the call may come from a click on one of its own
        // buttons.
        header_->hide();
        header_->deleteLater();
        header_ = fresh;
        // paintEvent() depends on the mode, so the panel's ground must be drawn again.
        update();
    }
}

// Sets the widgets from the state as a whole, not by difference, so it can run after any change
// and as often as needed. It relies on the pages and widgets built in the constructor.
void TopicScreen::render() {
    const TopicScreenFields& fields = state_->fields();
    error_->setKey(fields.error.value_or(QString()));
    error_->setVisible(fields.error.has_value());
    filterText_->setKey(state_->filterName());
    // The visible text takes the key, but the accessible name is a plain string and is translated
    // here on each run.
    filter_->setAccessibleName(T(state_->filterName()));
    switch (state_->body()) {
    case TopicBody::spinner:
        body_->setCurrentIndex(0);
        break;
    case TopicBody::matches:
    case TopicBody::chats:
        // Chats and matches share the list page and its model; only the footnote tells them apart,
        // so it must be set in both cases.
        footnote_->setVisible(state_->body() == TopicBody::matches);
        body_->setCurrentWidget(listPage_);
        break;
    case TopicBody::noResults:
        emptyIcon_->setGlyph(KitIcons::Glyph::magnifier);
        emptyText_->setKey(QStringLiteral("i18n.no_search_results"));
        body_->setCurrentWidget(empty_);
        break;
    case TopicBody::noChats:
        emptyIcon_->setGlyph(KitIcons::Glyph::bubbles);
        emptyText_->setKey(QStringLiteral("i18n.no_chats_yet"));
        body_->setCurrentWidget(empty_);
        break;
    case TopicBody::loadFailed:
        emptyIcon_->setGlyph(KitIcons::Glyph::refresh);
        emptyText_->setKey(QStringLiteral("i18n.chat_list_load_failed"));
        body_->setCurrentWidget(empty_);
        break;
    }
}

// The rectangle follows the scroll position, so it is computed on demand and should not be kept.
QRect TopicScreen::rowRect(int row) const {
    return list_->visualRect(state_->rows()->index(row));
}

QRect TopicScreen::moreRect(int row) const {
    return RowGeometry(rowRect(row)).trailing;
}

bool TopicScreen::eventFilter(QObject* watched, QEvent* event) {
    const bool onRows = watched == list_->viewport() || watched == list_;
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A left release is consumed even when it hits no row. Other buttons fall through to the
        // base class.
        if (mouse->button() == Qt::LeftButton) {
            tapRow(mouse->position().toPoint());
            return true;
        }
    } else if (watched == list_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // The first click of the two already chose the row.
        return true;
    } else if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must be exactly Shift, so F10 with Ctrl and Shift is left to the list.
        const bool menuKey = key->key() == Qt::Key_Menu ||
                             (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        if (menuKey) {
            openActionsAt(list_->currentIndex());
            return true;
        }
    } else if (onRows && event->type() == QEvent::ContextMenu) {
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        // A mouse position is relative to the widget that got the event, so it is mapped to the
        // viewport, which changes nothing if that was the viewport. A request from the keyboard
        // has no useful position and goes to the current row.
        openActionsAt(menu->reason() == QContextMenuEvent::Mouse
                          ? list_->indexAt(list_->viewport()->mapFrom(
                                static_cast<QWidget*>(watched), menu->pos()))
                          : list_->currentIndex());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TopicScreen::tapRow(const QPoint& position) {
    const QModelIndex index = list_->indexAt(position);
    if (!index.isValid()) {
        return;
    }
    // The more button is tested before the row is chosen, since it lies inside the row. A tap
    // below the last row has no valid index and does nothing.
    if (!index.data(TopicListModel::isMatchRole).toBool() &&
        moreRect(index.row()).contains(position)) {
        openActions(index.row());
        return;
    }
    chooseRow(index);
}

void TopicScreen::chooseRow(const QModelIndex& index) {
    if (!index.isValid()) {
        return;
    }
    const qint64 topicId = index.data(TopicListModel::topicIdRole).toLongLong();
    const TopicScreenOperations& operations = state_->operations();
    if (index.data(TopicListModel::isMatchRole).toBool()) {
        // A match may carry no message. The check keeps that case apart, because an invalid
        // QVariant converts to 0 and would pass for a message id.
        const QVariant message = index.data(TopicListModel::messageIdRole);
        if (operations.onSearchMatch) {
            operations.onSearchMatch(topicId, message.isValid()
                                                  ? std::optional<qint64>(message.toLongLong())
                                                  : std::nullopt);
        }
    } else if (operations.onChoose) {
        operations.onChoose(topicId);
    }
}

void TopicScreen::openActionsAt(const QModelIndex& index) {
    // Match rows offer no actions, as they show none.
    if (index.isValid() && !index.data(TopicListModel::isMatchRole).toBool()) {
        openActions(index.row());
    }
}

void TopicScreen::openActions(int row) {
    // The row must be that of a chat; the callers in this class check this first. From here on the
    // id stands for the chat, because rows may shift while the menu or sheet is open.
    const qint64 topicId = state_->rows()->topicAt(row).id;
    if (!platform::isDesktopApp()) {
        state_->showActionSheet(topicId,
                                [this](qint64 id, TopicAction action) { act(id, action); });
        return;
    }
    QList<DesktopPopupEntry<TopicAction>> entries;
    for (const TopicActionEntry& entry : state_->actions(topicId)) {
        entries.push_back({entry.action, T(entry.labelKey),
                           KitIcons::icon(actionGlyph(entry.action)), entry.destructive});
    }
    moreAnchor_->setGeometry(moreRect(row));
    // The result is empty when the menu closes without a choice, and then nothing happens.
    showDesktopPopupMenu<TopicAction>(std::move(entries), moreAnchor_, this,
                                      [this, topicId](std::optional<TopicAction> action) {
                                          if (action) {
                                              act(topicId, *action);
                                          }
                                      });
}

// Both the menu and the action sheet end here. Renaming needs a new title first, so it takes the
// way through the dialog; the other actions go straight to the state.
void TopicScreen::act(qint64 topicId, TopicAction action) {
    if (action == TopicAction::rename) {
        askTitle(topicId);
    } else {
        state_->perform(topicId, action);
    }
}

void TopicScreen::askTitle(qint64 topicId) {
    const auto& topics = state_->fields().topics;
    const auto found = std::find_if(topics.begin(), topics.end(),
                                    [topicId](const ChatTopic& t) { return t.id == topicId; });
    // The chat may have left the list since the menu was opened; no dialog appears then.
    if (found == topics.end()) {
        return;
    }
    // A copy, so that the popup's factory does not depend on an entry of a list that can change.
    const QString title = found->title;
    showAppModalPopup<QString>(
        this, [title] { return new RenameChatPopup(title); }, this,
        [this, topicId](std::optional<QString> text) {
            if (text) {
                state_->rename(topicId, *text);
            }
        });
}

void TopicScreen::paintEvent(QPaintEvent*) {
    // The sidebar paints its own background beneath the panel.
    if (!state_->inputs().persistent) {
        // Shows behind the header and the search field, and in the list below the last row, since
        // the viewport does not fill its own background.
        QPainter painter(this);
        painter.fillRect(rect(), IosColors::current().surface);
    }
}
