/*
 * Shows one glyph at a fixed square size. The pixmap is tinted afresh in paintEvent, so a new
 * glyph, role or palette needs just an update().
 */
#include "ui/KitGlyph.h"

#include <QEvent>
#include <QPainter>

KitGlyph::KitGlyph(KitIcons::Glyph glyph, int size, PaletteRole role, QWidget* parent)
    : QWidget(parent)
    , glyph_(glyph)
    , icon_(KitIcons::icon(glyph))
    , size_(size)
    , role_(role) {
    setFixedSize(size, size);
}

void KitGlyph::setGlyph(KitIcons::Glyph glyph) {
    glyph_ = glyph;
    icon_ = KitIcons::icon(glyph);
    update();
}

void KitGlyph::setRole(PaletteRole role) {
    role_ = role;
    update();
}

void KitGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // role_ is a pointer to a palette member, resolved here against the current palette.
    painter.drawPixmap(
        0, 0, KitIcons::tinted(icon_, size_, IosColors::current().*role_, devicePixelRatioF()));
}

void KitGlyph::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}
