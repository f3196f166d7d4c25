/*
 * Both buttons paint themselves with the palette that is current at paint time, so a new palette
 * needs no more than a repaint. The project bar fills its own background and leaves the icons and
 * the name to child widgets in a row. The return button has no children and draws its circle and
 * arrow in one pass. Neither acts on a press: a click reaches only whoever connects to the
 * button's signals.
 */
#include "chat/widgets/ChatPageButtons.h"

#include "i18n/I18n.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/KitGlyph.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int barIcon = 18;
constexpr int barPadding = 14;
constexpr int barGap = 8;
constexpr IosStyle::TextStyle barText{15, QFont::Medium};

} // namespace

ChatProjectBar::ChatProjectBar(QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("chat-project-bar"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(height);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(barPadding, 0, barPadding, 0);
    row->setSpacing(barGap);
    row->addWidget(new KitGlyph(KitIcons::Glyph::folder, barIcon, &IosPalette::blue, this));
    name_ = new ElidedText(QString(), barText, &IosPalette::label, this);
    // The stretch gives the name the spare width, which keeps the chevron at the right edge. In a
    // bar 300 wide, the margins, gaps and folder take 28 + 16 + 18 = 62 and leave 238 for the name
    // and the chevron.
    row->addWidget(name_, 1);
    row->addWidget(new KitGlyph(KitIcons::Glyph::chevronRight, IosStyle::row::chevronSize,
                                &IosPalette::secondary, this));
}

void ChatProjectBar::setName(const QString& name) {
    name_->setKey(name);
    // The button has no text of its own, so a screen reader learns the project's name only from
    // here.
    setAccessibleName(name);
}

void ChatProjectBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const IosPalette& palette = IosColors::current();
    painter.fillRect(rect(), isDown() ? palette.separator : palette.surface);
    // Painted after the background, which would otherwise cover it. While the bar is pressed both
    // have the same colour and the line merges into it.
    painter.fillRect(QRectF(0, height - IosStyle::section::separatorThickness, width(),
                            IosStyle::section::separatorThickness),
                     palette.separator);
    if (!isEnabled()) {
        painter.fillRect(rect(), QColor(palette.surface.red(), palette.surface.green(),
                                        palette.surface.blue(), 120));
    }
}

ChatReturnButton::ChatReturnButton(QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("chat-return-latest"));
    setAccessibleName(T(QStringLiteral("i18n.return_latest")));
    setToolTip(accessibleName());
    setCursor(Qt::PointingHandCursor);
    setFixedSize(diameter, diameter);
}

void ChatReturnButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The text was looked up once in the constructor and does not follow the language by
        // itself. The tooltip copies the accessible name, so it has to be set second.
        setAccessibleName(T(QStringLiteral("i18n.return_latest")));
        setToolTip(accessibleName());
    }
    QAbstractButton::changeEvent(event);
}

void ChatReturnButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const IosPalette& palette = IosColors::current();
    // Half of the outline falls outside the ellipse. The inset of 1 puts the circle from 1 to 43
    // in the 44 wide button and the outline's outer edge at 0.5, so nothing is cut off.
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(palette.separator, 1));
    painter.setBrush(isDown() ? palette.separator : palette.surface);
    painter.drawEllipse(circle);
    const QPixmap arrow = KitIcons::tinted(KitIcons::icon(KitIcons::Glyph::arrowDown), iconSize,
                                           palette.label, devicePixelRatioF());
    // The centre is (22, 22), so the arrow of 20 starts at (12, 12) with 12 left on each side.
    const QPointF at = circle.center() - QPointF(iconSize / 2.0, iconSize / 2.0);
    painter.drawPixmap(at, arrow);
}
