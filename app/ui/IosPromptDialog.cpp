/*
 * Builds a one-line text prompt as a column of heading, field and two buttons, and paints the card
 * behind them. Return in the field and the confirming button both lead to confirm(), which trims
 * the text and closes with it, while Cancel dismisses. The painted rules follow the confirming
 * button's geometry, so they are right only once the layout has placed that button.
 */
#include "ui/IosPromptDialog.h"

#include "core/Text.h"
#include "ui/AppRoutes.h"
#include "ui/InputLimits.h"
#include "ui/IosActionButton.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosStyle.h"
#include "ui/KitText.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

void paintPromptCard(QWidget& dialog, const QWidget& confirmButton) {
    QPainter painter(&dialog);
    painter.setRenderHint(QPainter::Antialiasing);
    const IosPalette& colours = IosColors::current();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.surface);
    painter.drawRoundedRect(QRectF(dialog.rect()), IosStyle::alert::radius,
                            IosStyle::alert::radius);
    painter.setPen(QPen(colours.separator, IosStyle::alert::separatorThickness));
    // The button's top-left corner fixes both rules: with two equal buttons in a card 300 wide,
    // the upright one stands at x = 150.
    const qreal y = confirmButton.geometry().top();
    painter.drawLine(QPointF(0, y), QPointF(dialog.width(), y));
    const qreal x = confirmButton.geometry().left();
    painter.drawLine(QPointF(x, y), QPointF(x, dialog.height()));
}

IosPromptDialog::IosPromptDialog(IosPromptOptions options, QWidget* parent)
    : QWidget(parent)
    , blankCloses_(options.blankCloses)
    , selectOnShow_(options.selectOnShow) {
    using namespace IosStyle::alert;
    auto* column = new QVBoxLayout(this);
    // No side margins here, so that the buttons reach the card's edges; the heading and the field
    // carry their own padding instead.
    column->setContentsMargins(0, padding, 0, 0);
    column->setSpacing(textGap * 2);
    field_ = new IosTextField({.placeholder = options.placeholder}, this);
    field_->setContentsMargins(padding, 0, padding, 0);
    QLineEdit* edit = field_->edit();
    if (options.inputHints) {
        edit->setInputMethodHints(*options.inputHints);
    }
    limitLineInput(edit, options.maxUnits);
    edit->setText(options.text);
    // Made before the heading, so that it comes first in the focus chain and the overlay
    // focuses it when it opens.
    auto* heading = new WrappedText(options.heading, IosStyle::alert::title, &IosPalette::label, 0,
                                    false, this);
    heading->setAlignment(Qt::AlignCenter);
    heading->setContentsMargins(padding, 0, padding, 0);
    column->addWidget(heading);
    column->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    cancel_ = new IosActionButton(
        QStringLiteral("i18n.cancel"), action, &IosPalette::blue, actionHeight,
        [this] { appRoutes::dismiss(this); }, this);
    confirm_ = new IosActionButton(
        options.confirm, preferredAction, &IosPalette::blue, actionHeight, [this] { confirm(); },
        this);
    for (IosActionButton* button : {cancel_, confirm_}) {
        button->setParentRadius(radius);
        // Equal stretch gives both buttons the same width whatever their labels.
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);
    connect(edit, &QLineEdit::returnPressed, this, &IosPromptDialog::confirm);
}

void IosPromptDialog::confirm() {
    const QString text = text::trimmed(field_->text());
    // The test comes after trimming, so a field of spaces counts as blank: it closes with an empty
    // string when blankCloses_ is set and otherwise does nothing.
    if (blankCloses_ || !text.isEmpty()) {
        appRoutes::closeWith(this, text);
    }
}

QSize IosPromptDialog::sizeHint() const {
    // The width is fixed; only the height follows the layout's content.
    return {IosStyle::alert::width, QWidget::sizeHint().height()};
}

void IosPromptDialog::paintEvent(QPaintEvent*) {
    paintPromptCard(*this, *confirm_);
}

void IosPromptDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs at every show, so a dialog shown again has its current text selected, not just the
    // initial one.
    if (selectOnShow_) {
        field_->edit()->selectAll();
    }
}
