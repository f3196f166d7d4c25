/*
 * One class paints two kinds of button, told apart by whether glyph_ is set: the first constructor
 * sets it, the text constructor leaves it empty. Size and painting both branch on it. Colours are
 * kept as palette roles and resolved on each paint, so a palette change needs only a repaint. The
 * text kind also keeps its key, to translate it again when the language changes.
 */
#include "chat/widgets/ComposerButton.h"

#include "i18n/I18n.h"
#include "ui/IosColors.h"

#include <QEvent>
#include <QPainter>

namespace {
constexpr int side = 36;
constexpr int glyphSize = 24;
constexpr IosStyle::TextStyle textStyle{15, QFont::DemiBold};
} // namespace

ComposerButton::ComposerButton(KitIcons::Glyph glyph, PaletteRole role,
                               std::optional<PaletteRole> fill, QWidget* parent)
    : QAbstractButton(parent)
    , glyph_(glyph)
    , role_(role)
    , fill_(fill) {
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button but a click does not move the focus to it, so a text field being
    // typed in keeps the focus.
    setFocusPolicy(Qt::TabFocus);
}

ComposerButton::ComposerButton(const QString& textKey, PaletteRole fill, QWidget* parent)
    : QAbstractButton(parent)
    , textKey_(textKey)
    , role_(&IosPalette::onAccent)
    , fill_(fill) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setText(T(textKey_));
}

// The composer sets both on every render, streamed chunks included; only a change repaints.
void ComposerButton::setGlyph(KitIcons::Glyph glyph) {
    if (glyph_ == glyph) {
        return;
    }
    // An empty glyph_ equals no glyph, so calling this on a text button turns it into a glyph
    // button that no longer paints its text.
    glyph_ = glyph;
    update();
}

void ComposerButton::setRole(PaletteRole role) {
    if (role_ == role) {
        return;
    }
    role_ = role;
    update();
}

QSize ComposerButton::sizeHint() const {
    if (glyph_) {
        return {side, side};
    }
    const QFontMetrics metrics(IosStyle::font(textStyle));
    // The 28 leaves 14 on each side of the text: a text 50 wide gives 78 by 36, and one of 8 or
    // less stays 36 wide and round.
    return {qMax(side, metrics.horizontalAdvance(text()) + 28), side};
}

void ComposerButton::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        // The opacity applies to what is drawn after it, so it is set before the background and
        // covers glyph and text too.
        painter.setOpacity(0.4);
    }
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (fill_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.*(*fill_));
        // The radius is half the height, which makes a square button a circle and a wider one a
        // pill.
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    if (glyph_) {
        // On a fill the glyph shrinks from 24 to 20 and takes the accent's contrast colour, so
        // role_ has no effect on a filled glyph button. In a 36 wide button it starts at 8 instead
        // of 6.
        const int size = fill_ ? glyphSize - 4 : glyphSize;
        const QPixmap pixmap =
            KitIcons::tinted(KitIcons::icon(*glyph_), size,
                             colours.*(fill_ ? &IosPalette::onAccent : role_), devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - size) / 2.0, (height() - size) / 2.0), pixmap);
        return;
    }
    painter.setFont(IosStyle::font(textStyle));
    painter.setPen(colours.*role_);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void ComposerButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange && !textKey_.isEmpty()) {
        setText(T(textKey_));
        // A translation of another length changes sizeHint, so the layout is told to ask for it
        // again.
        updateGeometry();
    }
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}
