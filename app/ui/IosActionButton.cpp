/*
 * A button whose look is painted entirely here, while clicks, pressed state and text come from
 * QAbstractButton. The label is kept as given in labelKey_ and passed through T to become the
 * text, so a language change can translate it afresh. Text and accessible name are updated
 * together wherever the label changes.
 */
#include "ui/IosActionButton.h"

#include "i18n/I18n.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

IosActionButton::IosActionButton(const QString& label, const IosStyle::TextStyle& style,
                                 PaletteRole role, int height, std::function<void()> onPressed,
                                 QWidget* parent)
    : KeyboardFocus(parent)
    , labelKey_(label)
    , role_(role)
    , height_(height) {
    setFont(IosStyle::font(style));
    setText(T(labelKey_));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height_);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(onPressed)] {
        // The action may close the popup that owns this button; run a copy.
        auto copy = action;
        if (copy) {
            copy();
        }
    });
}

void IosActionButton::setLabel(const QString& label) {
    labelKey_ = label;
    setText(T(labelKey_));
    setAccessibleName(text());
    updateGeometry();
}

QSize IosActionButton::sizeHint() const {
    // Leaves 16 pixels on either side, twice the 8 that paintEvent keeps clear.
    return {QFontMetrics(font()).horizontalAdvance(text()) + 32, height_};
}

QSize IosActionButton::minimumSizeHint() const {
    // Zero width lets a layout squeeze the button below its label, which is then elided.
    return {0, height_};
}

void IosActionButton::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    if (isDown() || underMouse() || keyboardFocus()) {
        if (parentRadius_ > 0 && parentWidget() != nullptr) {
            QPainterPath box;
            // Moves the parent's box into this button's coordinates: for a button at y 88 it
            // starts at -88. Only the parent's rounded corners cut the highlight, so buttons in
            // the middle stay square.
            box.addRoundedRect(QRectF(parentWidget()->rect()).translated(-QPointF(pos())),
                               parentRadius_, parentRadius_);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipPath(box);
        }
        // The tint is mixed with the surface colour beforehand, giving an opaque fill: 10% of the
        // label colour while pressed, 4.5% under the pointer or with keyboard focus.
        painter.fillRect(rect(), IosColors::compositeOver(colours.label, isDown() ? 0.10 : 0.045,
                                                          colours.surface));
    }
    // A disabled button reads as one, whatever its role.
    painter.setPen(isEnabled() ? colours.*role_ : colours.secondary);
    painter.setFont(font());
    painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width() - 16));
}

void IosActionButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        setText(T(labelKey_));
        setAccessibleName(text());
    }
    QAbstractButton::changeEvent(event);
}
