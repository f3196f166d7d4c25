/*
 * Lays out one progress line as a fixed box beside a title and an optional detail. The constructor
 * decides from the line whether the box gets a spinner; without one, paintEvent draws the status
 * icon in the same place. The line is copied and not changed afterwards, so a new status needs a
 * new row.
 */
#include "agent/widgets/ProgressRow.h"

#include "ui/ElidedLinesText.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/KitText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace IosStyle::progressRow;

ProgressRow::ProgressRow(const AgentProgressLine& line, QWidget* parent)
    : QWidget(parent)
    , line_(line) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    // The box holds the spinner, or stays empty and the icon is painted into it.
    auto* holder = new QWidget(this);
    // The fixed size keeps titles aligned between running and finished rows.
    holder->setFixedSize(box, box);
    if (line_.running) {
        spinner_ = new IosActivityIndicator(box, holder);
    }
    row->addWidget(holder, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const PaletteRole titleRole = line_.failed ? &IosPalette::destructive : &IosPalette::label;
    title_ = new ElidedText(line_.title, title, titleRole, this);
    column->addWidget(title_);
    if (line_.detail) {
        detail_ =
            new ElidedLinesText(*line_.detail, detail, &IosPalette::secondary, detailLines, this);
        column->addWidget(detail_);
    }
    row->addLayout(column, 1);
}

// Waiting leaves the switch and gets the plain circle, as would a value outside the enum.
KitIcons::Glyph ProgressRow::glyphFor(AgentStepIcon icon) {
    switch (icon) {
    case AgentStepIcon::completed:
        return KitIcons::Glyph::checkCircleFilled;
    case AgentStepIcon::failed:
        return KitIcons::Glyph::exclamationCircle;
    case AgentStepIcon::interrupted:
        return KitIcons::Glyph::pauseCircle;
    case AgentStepIcon::skipped:
        return KitIcons::Glyph::minusCircle;
    case AgentStepIcon::waiting:
        break;
    }
    return KitIcons::Glyph::circle;
}

QColor ProgressRow::iconColour() const {
    const IosPalette& colours = IosColors::current();
    return line_.failed ? colours.destructive : colours.secondary;
}

void ProgressRow::paintEvent(QPaintEvent*) {
    if (spinner_ != nullptr) {
        // The spinner is a child widget that fills the box, so an icon painted here would lie
        // beneath it.
        return;
    }
    QPainter painter(this);
    const QPixmap pixmap =
        KitIcons::tinted(KitIcons::icon(glyph()), icon, iconColour(), devicePixelRatioF());
    // Integer division: (18 - 15) / 2 is 1, so the icon has one unit free above and two below.
    // Painting from the row's own corner works because the layout has no margins and the box sits
    // at its top.
    const int inset = (box - icon) / 2;
    painter.drawPixmap(inset, inset, pixmap);
}

void ProgressRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        // The icon's colour is read while painting, so a repaint picks up the new palette.
        update();
    }
    QWidget::changeEvent(event);
}
