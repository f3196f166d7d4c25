#include "voice/widgets/ManualVoiceIdDialog.h"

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

ManualVoiceIdDialog::ManualVoiceIdDialog(const QString& initialId, QWidget* parent)
    : QWidget(parent) {
    using namespace IosStyle::alert;
    setObjectName(QStringLiteral("manual-voice-id"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, padding, 0, 0);
    column->setSpacing(textGap * 2);
    field_ = new IosTextField({.placeholder = QStringLiteral("i18n.enter_a_model_or_voice")}, this);
    field_->setContentsMargins(padding, 0, padding, 0);
    QLineEdit* edit = field_->edit();
    // Ids are typed exactly: no capitals or corrections from an on-screen keyboard.
    edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                              Qt::ImhPreferLatin);
    limitLineInput(edit, maxUnits);
    edit->setText(initialId);
    // Made before the heading, so that it comes first in the focus chain and the overlay
    // focuses it when it opens.
    auto* heading = new WrappedText(QStringLiteral("i18n.enter_an_id_manually"),
                                    IosStyle::alert::title, &IosPalette::label, 0, false, this);
    heading->setAlignment(Qt::AlignCenter);
    heading->setContentsMargins(padding, 0, padding, 0);
    column->addWidget(heading);
    column->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    cancel_ = new IosActionButton(
        QStringLiteral("i18n.cancel"), action, &IosPalette::blue, actionHeight,
        [this] { appRoutes::dismiss(this); }, this);
    use_ = new IosActionButton(
        QStringLiteral("i18n.use_this_id"), preferredAction, &IosPalette::blue, actionHeight,
        [this] { useId(); }, this);
    for (IosActionButton* button : {cancel_, use_}) {
        button->setParentRadius(radius);
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);
    connect(edit, &QLineEdit::returnPressed, this, &ManualVoiceIdDialog::useId);
}

void ManualVoiceIdDialog::useId() {
    const QString id = text::trimmed(field_->text());
    if (!id.isEmpty()) {
        appRoutes::closeWith(this, id);
    }
}

QSize ManualVoiceIdDialog::sizeHint() const {
    return {IosStyle::alert::width, QWidget::sizeHint().height()};
}

void ManualVoiceIdDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const IosPalette& colours = IosColors::current();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.surface);
    painter.drawRoundedRect(QRectF(rect()), IosStyle::alert::radius, IosStyle::alert::radius);
    painter.setPen(QPen(colours.separator, IosStyle::alert::separatorThickness));
    const qreal y = use_->geometry().top();
    painter.drawLine(QPointF(0, y), QPointF(width(), y));
    const qreal x = use_->geometry().left();
    painter.drawLine(QPointF(x, y), QPointF(x, height()));
}
