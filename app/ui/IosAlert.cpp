/*
 * Stacks the texts above a row or column of action buttons, chosen by the number of actions. The
 * constructor builds everything from the HostAlert, and each button reports its index through
 * appRoutes::closeWith. The alert paints its own box and hairlines beneath its children, taking
 * the line positions from the laid-out buttons. Its height depends on the width, as the texts
 * wrap.
 */
#include "ui/IosAlert.h"

#include "ui/AppRoutes.h"
#include "ui/HostTextShown.h"
#include "ui/IosActionButton.h"
#include "ui/KitText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

IosAlert::IosAlert(const HostAlert& alert, QWidget* parent)
    : QWidget(parent)
    , sideBySide_(alert.actions.size() == 2) {
    using namespace IosStyle::alert;
    setObjectName(QStringLiteral("ios-alert"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(padding, padding, padding, padding);
    texts->setSpacing(textGap);
    // Without a title title_ stays null, unlike body_, which is created even for an empty text and
    // then hidden.
    if (alert.title) {
        title_ = new WrappedText(keyOrText(*alert.title), IosStyle::alert::title,
                                 &IosPalette::label, 0, false, this);
        title_->setAlignment(Qt::AlignHCenter);
        texts->addWidget(title_);
    }
    body_ = new WrappedText(keyOrText(alert.text), IosStyle::alert::text, &IosPalette::label, 0,
                            false, this);
    body_->setAlignment(Qt::AlignHCenter);
    if (alert.selectableText) {
        body_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    // An alert that only asks (a title and its actions) has no text line.
    body_->setVisible(!alert.text.text.isEmpty());
    texts->addWidget(body_);
    column->addLayout(texts);

    // The casts give both branches one type, as the two layout pointers do not convert to each
    // other.
    QBoxLayout* buttons = sideBySide_ ? static_cast<QBoxLayout*>(new QHBoxLayout)
                                      : static_cast<QBoxLayout*>(new QVBoxLayout);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    const bool single = alert.actions.size() == 1;
    for (std::size_t i = 0; i < alert.actions.size(); ++i) {
        const HostAction& action = alert.actions[i];
        // The last action is the preferred one, in the stronger weight, unless it destroys.
        const bool preferred = !action.destructive && (single || i + 1 == alert.actions.size());
        auto* button = new IosActionButton(
            keyOrText(action.label), preferred ? preferredAction : IosStyle::alert::action,
            action.destructive ? &IosPalette::destructive : &IosPalette::blue, actionHeight,
            [this, index = int(i)] { appRoutes::closeWith(this, index); }, this);
        // The buttons are children of the alert itself, so the highlight is clipped to the box
        // that paintEvent draws with this radius.
        button->setParentRadius(radius);
        actions_.push_back(button);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
}

QSize IosAlert::sizeHint() const {
    // The width is fixed, so the height must be asked for at that width and not taken from the
    // layout's own hint.
    return {IosStyle::alert::width, heightForWidth(IosStyle::alert::width)};
}

int IosAlert::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}

void IosAlert::paintEvent(QPaintEvent*) {
    using namespace IosStyle::alert;
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.surface);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    // Hairlines above the actions and between them.
    painter.setPen(QPen(colours.separator, separatorThickness));
    // Two actions side by side get one line across the top and one upright between them; three
    // stacked actions get three lines across, one above each.
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        const QRect button = actions_[i]->geometry();
        if (i == 0 || !sideBySide_) {
            painter.drawLine(QPointF(0, button.top()), QPointF(width(), button.top()));
        }
        if (sideBySide_ && i > 0) {
            // QRect::bottom is the last row inside the button, so one more reaches its lower edge.
            painter.drawLine(QPointF(button.left(), button.top()),
                             QPointF(button.left(), button.bottom() + 1));
        }
    }
}
