#include "chat/widgets/RenameChatPopup.h"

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

RenameChatPopup::RenameChatPopup(const QString& title, QWidget* parent)
    : QWidget(parent) {
    using namespace IosStyle::alert;
    setObjectName(QStringLiteral("rename-chat"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, padding, 0, 0);
    column->setSpacing(textGap * 2);
    field_ = new IosTextField({.placeholder = QStringLiteral("i18n.chat_title")}, this);
    field_->setContentsMargins(padding, 0, padding, 0);
    field_->setText(title);
    limitLineInput(field_->edit(), maxUnits);
    // Made before the heading, so that it comes first in the focus chain and the popup focuses
    // it when it opens.
    auto* heading = new WrappedText(QStringLiteral("i18n.rename_chat"), IosStyle::alert::title,
                                    &IosPalette::label, 0, false, this);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    column->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    cancel_ = new IosActionButton(
        QStringLiteral("i18n.cancel"), action, &IosPalette::blue, actionHeight,
        [this] { appRoutes::dismiss(this); }, this);
    save_ = new IosActionButton(
        QStringLiteral("i18n.save"), preferredAction, &IosPalette::blue, actionHeight,
        [this] { appRoutes::closeWith(this, text::trimmed(field_->text())); }, this);
    for (IosActionButton* button : {cancel_, save_}) {
        button->setParentRadius(radius);
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);
    connect(field_->edit(), &QLineEdit::returnPressed, save_, &IosActionButton::click);
}

QSize RenameChatPopup::sizeHint() const {
    return {IosStyle::alert::width, QWidget::sizeHint().height()};
}

void RenameChatPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const IosPalette& colours = IosColors::current();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.surface);
    painter.drawRoundedRect(QRectF(rect()), IosStyle::alert::radius, IosStyle::alert::radius);
    painter.setPen(QPen(colours.separator, IosStyle::alert::separatorThickness));
    const qreal y = save_->geometry().top();
    painter.drawLine(QPointF(0, y), QPointF(width(), y));
    const qreal x = save_->geometry().left();
    painter.drawLine(QPointF(x, y), QPointF(x, height()));
}

void RenameChatPopup::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    field_->edit()->selectAll();
}
