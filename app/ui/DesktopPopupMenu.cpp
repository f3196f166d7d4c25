/*
 * Places, builds and paints a popup menu inside its window. The overlay holds a rounded box, the
 * box a scroll area, and that a column of entries which paint themselves from the current palette.
 * A click goes through choose and Escape through dismiss; both end in finish, which passes an
 * index or nothing to the result callback. The anchor rectangle and entry count are fixed at
 * construction, and the geometry is worked out from them and the overlay's size.
 */
#include "ui/DesktopPopupMenu.h"

#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/KitIcons.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

QRect desktopPopupMenuGeometry(const QRect& anchor, const QSize& available, int entryCount) {
    using namespace IosStyle::popupMenu;
    const int W = available.width();
    const int H = available.height();
    const int w = std::min(width, W - 2 * windowMargin);
    const int h = std::min(entryHeight * entryCount + 2 * listPadding, H - 2 * windowMargin);
    // The menu's right edge lines up with the anchor's right edge when it fits.
    const int anchorRight = anchor.x() + anchor.width();
    // With an area 400 wide, a margin of 8 and a menu 200 wide, an anchor ending at 150 would put
    // the left edge at -50; the clamp moves it to 8.
    const int left =
        std::clamp(anchorRight - w, windowMargin, std::max(windowMargin, W - w - windowMargin));
    int top = anchor.y() + anchor.height() + anchorGap;
    // Below the anchor is preferred. In an area 600 high with a margin of 8 and a gap of 4, a menu
    // 200 high under an anchor at y = 500 of height 40 would end at 744, past 592, so it goes
    // above, at 296. If neither side has room, the clamp below keeps it in the area and it may
    // cover the anchor.
    if (top + h > H - windowMargin) {
        top = anchor.y() - h - anchorGap;
    }
    top = std::clamp(top, windowMargin, std::max(windowMargin, H - h - windowMargin));
    return {left, top, w, h};
}

namespace {

// The rounded box; its path also clips the entries' highlights.
class MenuBox final : public QWidget {
public:
    explicit MenuBox(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("desktop-popup-menu"));
        // The box takes the keyboard focus itself, since the entries and the scroll area refuse
        // it; that is how Escape reaches keyPressEvent.
        setFocusPolicy(Qt::StrongFocus);
    }

    std::function<void()> onEscape;

protected:
    void paintEvent(QPaintEvent*) override {
        const IosPalette& colours = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on its path, so half its thickness would fall outside the widget
        // without this inset.
        const qreal inset = IosStyle::popupMenu::borderThickness / 2;
        painter.setPen(QPen(colours.separator, IosStyle::popupMenu::borderThickness));
        painter.setBrush(colours.surface);
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                                IosStyle::popupMenu::radius, IosStyle::popupMenu::radius);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            if (onEscape) {
                onEscape();
            }
            event->accept();
            return;
        }
        // Everything else belongs to the rest of the application.
        event->ignore();
    }
};

// One row of the menu. The box is kept only to find its rounded outline while painting, and must
// be an ancestor of the entry because mapTo requires one.
class MenuEntry final : public QAbstractButton {
public:
    MenuEntry(const PopupMenuItem& item, QWidget* box, QWidget* parent)
        : QAbstractButton(parent)
        , item_(item)
        , box_(box) {
        setText(item.label);
        setAccessibleName(item.label);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        // Makes the entry repaint when the pointer enters or leaves, which the underMouse()
        // highlight depends on.
        setAttribute(Qt::WA_Hover);
        setMinimumHeight(IosStyle::popupMenu::entryHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(IosStyle::font(IosStyle::popupMenu::label));
    }

    QSize sizeHint() const override {
        return {IosStyle::popupMenu::width, IosStyle::popupMenu::entryHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        using namespace IosStyle::popupMenu;
        const IosPalette& colours = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse()) {
            QPainterPath clip;
            // Brings the box's outline into the entry's own coordinates: for an entry at (0, 48)
            // in the box, the outline moves by (0, -48). Mapping at paint time takes the scroll
            // position into account, so whichever entry lies at a corner is rounded there.
            const QPoint offset = mapTo(box_, QPoint(0, 0));
            clip.addRoundedRect(QRectF(box_->rect()).translated(-offset), radius, radius);
            painter.setClipPath(clip);
            painter.fillRect(rect(), IosColors::compositeOver(
                                         colours.label, isDown() ? 0.10 : 0.055, colours.surface));
            painter.setClipping(false);
        }
        const QColor iconColour = item_.destructive ? colours.destructive : colours.secondary;
        const QColor textColour = item_.destructive ? colours.destructive : colours.label;
        const int glyph = IosStyle::popupMenu::iconSize;
        const QRect iconRect(entryPaddingH, (height() - glyph) / 2, glyph, glyph);
        if (!item_.icon.isNull()) {
            painter.drawPixmap(
                iconRect, KitIcons::tinted(item_.icon, glyph, iconColour, devicePixelRatioF()));
        }
        // QRect::right() is the last column inside the rectangle, hence the + 1: an icon 20 wide
        // at x = 16 has right() 35, and the gap starts at 36.
        const int textLeft = iconRect.right() + 1 + iconGap;
        const QRect textRect(textLeft, 0, width() - textLeft - entryPaddingH, height());
        painter.setPen(textColour);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(item_.label, Qt::ElideRight, textRect.width()));
    }

private:
    PopupMenuItem item_;
    QWidget* box_;
};

} // namespace

// Measures the anchor once, in its window's coordinates, so anchor must not be null; it is not
// kept afterwards.
DesktopPopupMenuOverlay::DesktopPopupMenuOverlay(QWidget* anchor, QList<PopupMenuItem> items,
                                                 std::function<void(std::optional<int>)> onResult)
    : DesktopPopupMenuOverlay(anchor->window(),
                              QRect(anchor->mapTo(anchor->window(), QPoint(0, 0)), anchor->size()),
                              std::move(items), std::move(onResult)) {}

DesktopPopupMenuOverlay::DesktopPopupMenuOverlay(QWidget* window, const QRect& anchor,
                                                 QList<PopupMenuItem> items,
                                                 std::function<void(std::optional<int>)> onResult)
    : InWindowOverlay(window, QStringLiteral("desktop-popup-menu-barrier"))
    , anchor_(anchor)
    , count_(int(items.size()))
    , onResult_(std::move(onResult)) {
    using namespace IosStyle::popupMenu;
    auto* box = new MenuBox(this);
    // Set through the local pointer because box_ is a plain QWidget. The box is the overlay's
    // child, so the captured this outlives it.
    box->onEscape = [this] { dismiss(); };
    box_ = box;
    auto* shadow = new QGraphicsDropShadowEffect(box_);
    shadow->setBlurRadius(shadowBlur);
    shadow->setOffset(0, shadowOffsetY);
    shadow->setColor(QColor::fromRgba(IosStyle::popupMenu::shadow));
    box_->setGraphicsEffect(shadow);

    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(box_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    // Transparent all the way down: the box paints the rounded surface.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setBackgroundRole(QPalette::NoRole);
    scroll->viewport()->setBackgroundRole(QPalette::NoRole);
    // Has no parent until setWidget below hands it to the scroll area.
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, listPadding, 0, listPadding);
    column->setSpacing(0);
    for (int i = 0; i < count_; ++i) {
        auto* entry = new MenuEntry(items.at(i), box_, list);
        // The index is captured by value, so each entry reports its own position in items.
        connect(entry, &QAbstractButton::clicked, this, [this, i] { choose(i); });
        column->addWidget(entry);
    }
    column->addStretch();
    scroll->setWidget(list);
    // Repeated on purpose: QScrollArea::setWidget switches the background fill on, which would
    // cover the box's rounded surface.
    list->setAutoFillBackground(false);
    boxLayout->addWidget(scroll);

    present(box_);
    box_->setFocus(Qt::PopupFocusReason);
}

void DesktopPopupMenuOverlay::layoutPanel() {
    // Uses the overlay's present size but the anchor as it was on opening.
    box_->setGeometry(desktopPopupMenuGeometry(anchor_, size(), count_));
}

void DesktopPopupMenuOverlay::choose(int index) {
    // An index out of range is ignored and the menu stays open, so the callback can use what it
    // gets to index its list of values.
    if (index >= 0 && index < count_) {
        finish(index);
    }
}

void DesktopPopupMenuOverlay::dismiss() {
    finish(std::nullopt);
}

void DesktopPopupMenuOverlay::finish(std::optional<int> index) {
    finishWith(onResult_, index);
}
