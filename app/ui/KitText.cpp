/*
 * Shows localised text that can be resolved again at any time: both widgets keep the key beside
 * the translation, and refresh() turns one into the other at construction, on a new key and on a
 * language change. ElidedText paints itself and reads its colour at each paint, so a palette
 * change costs only a repaint. WrappedText leaves painting to QLabel and has to store the colour
 * in its own palette, so its refresh() sends the very event its changeEvent() reacts to.
 */
#include "ui/KitText.h"

#include "i18n/I18n.h"

#include <QEvent>
#include <QPainter>

ElidedText::ElidedText(const QString& textOrKey, const IosStyle::TextStyle& style, PaletteRole role,
                       QWidget* parent)
    : QWidget(parent)
    , key_(textOrKey)
    , style_(style)
    , role_(role) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(IosStyle::font(style_));
    refresh();
}

void ElidedText::setKey(const QString& textOrKey) {
    key_ = textOrKey;
    refresh();
}

void ElidedText::setRole(PaletteRole role) {
    role_ = role;
    update();
}

void ElidedText::refresh() {
    text_ = T(key_);
    setAccessibleName(text_);
    updateGeometry();
    update();
}

QSize ElidedText::sizeHint() const {
    const QFontMetrics metrics(font());
    // One pixel of slack: a text 80 pixels wide asks for 81.
    return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

QSize ElidedText::minimumSizeHint() const {
    // A zero minimum width lets a layout squeeze the line below its text, which is when the
    // ellipsis appears.
    return {0, QFontMetrics(font()).height()};
}

void ElidedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(IosColors::current().*role_);
    const QFontMetrics metrics(font());
    // Cut anew from the current width at each paint; text_ stays whole, so widening the widget
    // brings the words back.
    const QString shown = metrics.elidedText(text_, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void ElidedText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        refresh();
    } else if (event->type() == QEvent::PaletteChange) {
        update();
    } else if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

WrappedText::WrappedText(const QString& textOrKey, const IosStyle::TextStyle& style,
                         PaletteRole role, qreal lineHeight, bool upperCase, QWidget* parent)
    : QLabel(parent)
    , key_(textOrKey)
    , style_(style)
    , role_(role)
    , lineHeight_(lineHeight)
    , upperCase_(upperCase) {
    setWordWrap(true);
    setFont(IosStyle::font(style_));
    setTextInteractionFlags(Qt::NoTextInteraction);
    refresh();
}

void WrappedText::setKey(const QString& textOrKey) {
    key_ = textOrKey;
    refresh();
}

void WrappedText::refresh() {
    shown_ = T(key_);
    if (upperCase_) {
        shown_ = shown_.toUpper();
    }
    if (lineHeight_ > 0) {
        setTextFormat(Qt::RichText);
        // The line height goes in through HTML, so 1.35 becomes 135%. Escaping has to come before
        // the newline replacement, or the break tags would be escaped too. The text is inserted
        // last, so a "%1" inside it stays literal.
        setText(
            QStringLiteral("<div style=\"line-height:%1%\">%2</div>")
                .arg(qRound(lineHeight_ * 100))
                .arg(shown_.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
    } else {
        setTextFormat(Qt::PlainText);
        setText(shown_);
    }
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, IosColors::current().*role_);
    setPalette(colours);
}

void WrappedText::changeEvent(QEvent* event) {
    // Our own setPalette also sends PaletteChange; only refresh when the colour is stale.
    if (event->type() == QEvent::LanguageChange) {
        refresh();
    } else if (event->type() == QEvent::PaletteChange &&
               palette().color(QPalette::WindowText) != IosColors::current().*role_) {
        refresh();
    }
    QLabel::changeEvent(event);
}
