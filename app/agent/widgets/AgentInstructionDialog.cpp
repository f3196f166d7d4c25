/*
 * Lays out a heading, a text area and two buttons, and leaves through appRoutes in one of two
 * ways: dismiss from Cancel, or closeWith carrying the text. The confirm button is not tied to the
 * field's content; confirm itself turns blank text away. The card behind it all is painted by
 * paintPromptCard, which is given the confirm button.
 */
#include "agent/widgets/AgentInstructionDialog.h"

#include "core/Text.h"
#include "ui/AppRoutes.h"
#include "ui/InputLimits.h"
#include "ui/IosActionButton.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosPromptDialog.h"
#include "ui/IosStyle.h"
#include "ui/KitText.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

AgentInstructionDialog::AgentInstructionDialog(QWidget* parent)
    : QWidget(parent) {
    using namespace IosStyle::alert;
    namespace style = IosStyle::agentInstruction;
    setObjectName(QStringLiteral("agent-instruction-dialog"));
    auto* column = new QVBoxLayout(this);
    // No side or bottom margin here, so that the buttons reach the card's edges; the heading and
    // the field bring their own side padding.
    column->setContentsMargins(0, padding, 0, 0);
    column->setSpacing(textGap * 2);
    field_ = new IosTextArea({.placeholder = QStringLiteral("i18n.agent_refine_hint"),
                              .lines = style::minLines,
                              .grows = true,
                              .maxLines = style::maxLines},
                             this);
    field_->setObjectName(QStringLiteral("agent-refine-input"));
    field_->setContentsMargins(padding, 0, padding, 0);
    limitTextInput(field_->edit(), style::maxUnits);
    // Made before the heading, so that it comes first in the focus chain and the overlay
    // focuses it when it opens.
    auto* heading = new WrappedText(QStringLiteral("i18n.agent_refine"), title, &IosPalette::label,
                                    0, false, this);
    heading->setAlignment(Qt::AlignCenter);
    heading->setContentsMargins(padding, 0, padding, 0);
    // The layout's order sets what is seen, the order of making sets the focus: the heading stands
    // above the field although it is made after it.
    column->addWidget(heading);
    column->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    cancel_ = new IosActionButton(
        QStringLiteral("i18n.cancel"), action, &IosPalette::blue, actionHeight,
        [this] { appRoutes::dismiss(this); }, this);
    confirm_ = new IosActionButton(
        QStringLiteral("i18n.agent_refine_resume"), preferredAction, &IosPalette::blue,
        actionHeight, [this] { confirm(); }, this);
    for (IosActionButton* button : {cancel_, confirm_}) {
        button->setParentRadius(radius);
        // Equal stretch halves the row: 170 pixels each at the width of 340.
        buttons->addWidget(button, 1);
    }
    column->addLayout(buttons);
}

void AgentInstructionDialog::confirm() {
    // Spaces or line breaks alone trim to nothing, and the popup then stays open.
    const QString text = text::trimmed(field_->text());
    if (!text.isEmpty()) {
        appRoutes::closeWith(this, text);
    }
}

QSize AgentInstructionDialog::sizeHint() const {
    // The width is fixed, while the height comes from the layout and so follows the field as it
    // grows from three lines to six.
    return {IosStyle::agentInstruction::width, QWidget::sizeHint().height()};
}

void AgentInstructionDialog::paintEvent(QPaintEvent*) {
    paintPromptCard(*this, *confirm_);
}
