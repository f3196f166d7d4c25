/*
 * Shows a small in-window menu for one library file and reports the outcome through a single
 * callback. The overlay dims the window, holds the menu and takes the keyboard focus. A click on a
 * row runs the handler the overlay gave it, which leads through choose() to finish() with that
 * choice; Escape goes through dismiss() to the same finish() with no value. The menu has a fixed
 * size, so the title area, separator and rows are all worked out from one height.
 */
#include "settings/widgets/DesktopLibraryMenu.h"

#include "i18n/I18n.h"
#include "settings/LibraryFiles.h"
#include "ui/ElidedLines.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int menuRadius = 12;
constexpr int menuPaddingH = 14;
constexpr int titleTop = 10;
constexpr int maxTitleLines = 2;
constexpr int rowHeight = 40;
constexpr int menuListPadding = 4;
constexpr int menuIconSize = 18;
constexpr int iconGap = 10;
constexpr qreal hoverAlpha = 0.12;
constexpr QRgb barrier = 0x33000000; // black at alpha 51
constexpr IosStyle::TextStyle menuTitleStyle{13, QFont::DemiBold};
constexpr IosStyle::TextStyle rowStyle{14};

// What the fixed menu height leaves for the title: 8 px of list padding, three rows of 40 px and
// the 1 px separator are taken off, 129 px in total. A fourth row needs the 3 changed here, or the
// rows no longer fit.
int titleAreaHeight() {
    return libraryMenu::height - 2 * menuListPadding - 3 * rowHeight - 1;
}

} // namespace

// ---- DesktopMenuRow ------------------------------------------------------------------------

DesktopMenuRow::DesktopMenuRow(KitIcons::Glyph icon, QString labelKey, std::function<void()> onTap,
                               QWidget* parent)
    : QWidget(parent)
    , icon_(icon)
    , labelKey_(std::move(labelKey))
    , onTap_(std::move(onTap)) {
    setFixedHeight(rowHeight);
    setCursor(Qt::PointingHandCursor);
    // paintEvent() elides and draws with the widget's own font, so it has to be set here, apart
    // from the menu's title font.
    setFont(IosStyle::font(rowStyle));
    setAccessibleName(T(labelKey_));
}

void DesktopMenuRow::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering_) {
        QColor fill = colours.blue;
        fill.setAlphaF(hoverAlpha);
        painter.fillRect(rect(), fill);
    }
    // Centred by height: (40 - 18) / 2 leaves 11 px above and below the icon.
    const QRect iconRect(menuPaddingH, (height() - menuIconSize) / 2, menuIconSize, menuIconSize);
    painter.drawPixmap(iconRect, KitIcons::tinted(KitIcons::icon(icon_), menuIconSize, colours.blue,
                                                  devicePixelRatioF()));
    // QRect::right() is the last column inside the rectangle, hence the + 1. The icon covers 14 to
    // 31, so the text starts at 31 + 1 + 10 = 42.
    const int textLeft = iconRect.right() + 1 + iconGap;
    const QRect textRect(textLeft, 0, width() - textLeft - menuPaddingH, height());
    painter.setPen(colours.label);
    // A translation too long for the row ends in an ellipsis and keeps clear of the right padding.
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(T(labelKey_), Qt::ElideRight, textRect.width()));
}

void DesktopMenuRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void DesktopMenuRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

void DesktopMenuRow::mouseReleaseEvent(QMouseEvent* event) {
    // Counts as a tap when the left button is released inside the row; dragging off the row before
    // letting go cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onTap_) {
        // The tap closes the menu, and this row with it: run it from a copy.
        auto tap = onTap_;
        tap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void DesktopMenuRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The accessible name is stored text and must be translated again, while the painted label
        // is looked up on each paint and needs just the update.
        setAccessibleName(T(labelKey_));
        update();
    }
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}

// ---- DesktopLibraryMenu --------------------------------------------------------------------

DesktopLibraryMenu::DesktopLibraryMenu(std::optional<QRect> anchor, QString title,
                                       std::function<void()> onLocate,
                                       std::function<void()> onShare,
                                       std::function<void()> onReveal, QWidget* parent)
    : QWidget(parent)
    , anchor_(anchor)
    , title_(std::move(title)) {
    setObjectName(QStringLiteral("desktop-library-menu"));
    setFixedSize(libraryMenu::width, libraryMenu::height);
    // titleLines() and paintEvent() both measure with this font, so the line breaks match what is
    // drawn.
    setFont(IosStyle::font(menuTitleStyle));
    setAccessibleName(title_);
    auto* column = new QVBoxLayout(this);
    // Starts the rows below the title area, the separator and the upper padding. Together with the
    // rows and the lower padding this adds up to exactly the fixed height.
    column->setContentsMargins(0, titleAreaHeight() + 1 + menuListPadding, 0, menuListPadding);
    column->setSpacing(0);
    // The three handlers are easy to swap unnoticed, as they share one type; each must stay with
    // its own icon and label.
    rows_ = {new DesktopMenuRow(KitIcons::Glyph::location, QStringLiteral("i18n.library_locate"),
                                std::move(onLocate), this),
             new DesktopMenuRow(KitIcons::Glyph::share, QStringLiteral("i18n.share"),
                                std::move(onShare), this),
             new DesktopMenuRow(KitIcons::Glyph::folder, QStringLiteral("i18n.library_file_path"),
                                std::move(onReveal), this)};
    for (DesktopMenuRow* row : rows_) {
        column->addWidget(row);
    }
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(IosStyle::popupMenu::shadowBlur);
    shadow->setOffset(0, IosStyle::popupMenu::shadowOffsetY);
    shadow->setColor(QColor::fromRgba(IosStyle::popupMenu::shadow));
    // The widget takes ownership of the effect.
    setGraphicsEffect(shadow);
}

QStringList DesktopLibraryMenu::titleLines() const {
    // The width must equal that of the rectangle in paintEvent(), or lines broken here would be
    // cut off or end early there.
    return elidedLines(title_, font(), width() - 2 * menuPaddingH, maxTitleLines);
}

void DesktopLibraryMenu::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), menuRadius, menuRadius);
    painter.fillPath(box, colours.surface);
    painter.setPen(colours.secondary);
    const int lineHeight = fontMetrics().height();
    const QStringList lines = titleLines();
    // Centres the lines in the title area. With an area of 60 px and two lines of 16 px, top is 10
    // + (60 - 20 - 32) / 2 = 14, which leaves 14 px below as well.
    int top = titleTop + (titleAreaHeight() - titleTop * 2 - lineHeight * int(lines.size())) / 2;
    for (const QString& line : lines) {
        painter.drawText(QRect(menuPaddingH, top, width() - 2 * menuPaddingH, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        top += lineHeight;
    }
    // Fills the one pixel row that titleAreaHeight() and the layout's top margin set aside for it.
    painter.fillRect(QRect(0, titleAreaHeight(), width(), 1), colours.separator);
}

// ---- DesktopLibraryMenuOverlay -------------------------------------------------------------

DesktopLibraryMenuOverlay::DesktopLibraryMenuOverlay(
    QWidget* window, std::optional<QRect> anchor, QString title,
    std::function<void(std::optional<LibraryMenuChoice>)> onResult)
    : InWindowOverlay(window, QStringLiteral("desktop-library-menu-barrier"))
    , onResult_(std::move(onResult)) {
    // The overlay must be able to hold the focus and then take it below, or Escape would not reach
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    // Assigned before present(), because layoutPanel() uses menu_ to place the panel.
    menu_ = new DesktopLibraryMenu(
        anchor, std::move(title), [this] { choose(LibraryMenuChoice::locate); },
        [this] { choose(LibraryMenuChoice::share); }, [this] { choose(LibraryMenuChoice::path); },
        this);
    present(menu_);
    setFocus();
}

void DesktopLibraryMenuOverlay::choose(LibraryMenuChoice choice) {
    finish(choice);
}

void DesktopLibraryMenuOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Alpha 51 of 255 darkens the window behind the menu by a fifth.
    painter.fillRect(rect(), QColor::fromRgba(barrier));
}

void DesktopLibraryMenuOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        event->accept();
        return;
    }
    InWindowOverlay::keyPressEvent(event);
}

void DesktopLibraryMenuOverlay::layoutPanel() {
    // Worked out from the overlay's current size, so each new layout places the menu afresh. The
    // anchor may be empty and is passed on as it is.
    menu_->move(libraryMenu::position(menu_->anchor(), size()));
}

void DesktopLibraryMenuOverlay::dismiss() {
    // No value tells the receiver that the menu was closed without a choice.
    finish(std::nullopt);
}

void DesktopLibraryMenuOverlay::finish(std::optional<LibraryMenuChoice> choice) {
    // Choosing and dismissing both end here, so the callback is handed over in one place.
    finishWith(onResult_, choice);
}
