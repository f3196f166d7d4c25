/*
 * Shows an error message on a rounded surface with the recovery buttons that chatErrorButtons
 * returns for the action and canRetry. Each entry pairs a label key with a target; operationFor
 * turns the target into one of the callbacks of the options, and a CardButton runs it when
 * clicked. Message and buttons are set up once in the constructor, so another failure needs
 * another card.
 */
#include "chat/widgets/ChatErrorCard.h"

#include "chat/ChatErrorButtons.h"
#include "i18n/I18n.h"
#include "ui/FlowLayout.h"
#include "ui/KeyboardFocus.h"
#include "ui/KitText.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A borderless button whose label is its face, in the accent colour.
class CardButton final : public KeyboardFocus<QAbstractButton> {
public:
    // labelKey is kept rather than the looked-up text, so that a language change can look it up
    // again.
    CardButton(const QString& labelKey, std::function<void()> onPressed, QWidget* parent)
        : KeyboardFocus(parent)
        , labelKey_(labelKey) {
        setFont(IosStyle::font(IosStyle::errorCard::button));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        retranslate();
        connect(this, &QAbstractButton::clicked, this, [action = std::move(onPressed)] {
            if (action) {
                // Runs a copy, because the callback may destroy this button and with it the lambda
                // that holds the original.
                auto copy = action;
                copy();
            }
        });
    }

    QSize sizeHint() const override {
        return {QFontMetrics(font()).horizontalAdvance(text()) + 2,
                IosStyle::errorCard::buttonHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const IosPalette& colours = IosColors::current();
        QPainter painter(this);
        QColor ink = colours.blue;
        if (isDown()) {
            ink.setAlphaF(0.5);
        }
        painter.setPen(ink);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
        // The line under the label shows only while keyboardFocus() holds, in the same ink as the
        // text, so it fades with it during a press.
        if (keyboardFocus()) {
            painter.setPen(QPen(ink, 1));
            const int baseline = height() - 4;
            painter.drawLine(0, baseline, width(), baseline);
        }
    }

    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) {
            retranslate();
        } else if (event->type() == QEvent::PaletteChange) {
            update();
        }
        QAbstractButton::changeEvent(event);
    }

private:
    void retranslate() {
        setText(T(labelKey_));
        setAccessibleName(text());
        // sizeHint follows the text's width, so the layout has to ask for it again after each new
        // text.
        updateGeometry();
    }

    QString labelKey_;
};

// Returns a copy of the callback for the target. One that was not set comes back empty: its button
// still shows, and a click on it does nothing. The final return covers a value outside the
// enumerators.
std::function<void()> operationFor(ChatErrorTarget target, const ChatErrorCardOptions& options) {
    switch (target) {
    case ChatErrorTarget::configure:
        return options.onConfigure;
    case ChatErrorTarget::searchSettings:
        return options.onSearchSettings;
    case ChatErrorTarget::retry:
        return options.onRetry;
    case ChatErrorTarget::adjustContext:
        return options.onAdjustContext;
    case ChatErrorTarget::newChat:
        return options.onNewChat;
    case ChatErrorTarget::switchModel:
        return options.onSwitchModel;
    case ChatErrorTarget::saveReply:
        return options.onSaveReply;
    }
    return {};
}

} // namespace

ChatErrorCard::ChatErrorCard(ChatErrorCardOptions options, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("chat-error-card"));
    namespace style = IosStyle::errorCard;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(style::paddingH, style::paddingV, style::paddingH, style::paddingV);
    column->setSpacing(style::buttonsGap);
    message_ =
        new WrappedText(options.message, style::message, &IosPalette::destructive, 0, false, this);
    column->addWidget(message_);
    const std::vector<ChatErrorButton> table = chatErrorButtons(options.action, options.canRetry);
    // Without buttons no row is added, so the column leaves no gap under the message and buttons_
    // stays empty.
    if (table.empty()) {
        return;
    }
    auto* row = new QWidget(this);
    auto* flow = new FlowLayout(style::buttonGapH, style::buttonGapV, row);
    for (const ChatErrorButton& entry : table) {
        auto* button = new CardButton(entry.labelKey, operationFor(entry.target, options), row);
        flow->addWidget(button);
        buttons_.append(button);
    }
    column->addWidget(row);
}

// The surface colour is read at each paint, so a repaint is enough to follow a new palette.
void ChatErrorCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(IosColors::current().errorSurface);
    painter.drawRoundedRect(QRectF(rect()), IosStyle::errorCard::radius,
                            IosStyle::errorCard::radius);
}
