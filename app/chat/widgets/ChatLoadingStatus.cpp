/*
 * Draws a spinner and one line made of a translated label and a formatted duration. text() is the
 * single source: textWidth measures it and paintEvent draws it through the same tabularDigits
 * layout with the same digit cell, so the size hint fits what is painted. The setters ignore an
 * unchanged value.
 */
#include "chat/widgets/ChatLoadingStatus.h"

#include "chat/MessageInfo.h"
#include "i18n/I18n.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/TabularDigits.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

using namespace IosStyle::loadingStatus;

ChatLoadingStatus::ChatLoadingStatus(QString labelKey, qint64 elapsedMs, QWidget* parent)
    : QWidget(parent)
    , labelKey_(std::move(labelKey))
    , elapsedMs_(elapsedMs)
    , spinner_(new IosActivityIndicator(spinnerSize, this)) {
    setObjectName(QStringLiteral("chat-loading-status"));
    // With a fixed policy the size hint is the size a layout gives, so a change of text width has
    // to be announced with updateGeometry.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ChatLoadingStatus::setElapsedMs(qint64 elapsedMs) {
    if (elapsedMs == elapsedMs_)
        return;
    // The old width has to be read before elapsedMs_ changes. Digits share one cell width, so a
    // tick that only swaps digits keeps the width and spares the surrounding layout a pass.
    const int before = textWidth();
    elapsedMs_ = elapsedMs;
    if (textWidth() != before)
        updateGeometry();
    update();
}

void ChatLoadingStatus::setLabelKey(const QString& labelKey) {
    if (labelKey == labelKey_)
        return;
    labelKey_ = labelKey;
    updateGeometry();
    update();
}

QString ChatLoadingStatus::text() const {
    return T(labelKey_) + QStringLiteral(" · ") + formatLoadingDuration(elapsedMs_);
}

QFont ChatLoadingStatus::textFont() const {
    return IosStyle::font(IosStyle::loadingStatus::text);
}

int ChatLoadingStatus::digitCell() const {
    return tabularDigits::cell(QFontMetrics(textFont()));
}

int ChatLoadingStatus::textWidth() const {
    int width = 0;
    tabularDigits::layOut(text(), QFontMetrics(textFont()), digitCell(),
                          [&width](int x, const QString&, int advance) { width = x + advance; });
    return width;
}

QSize ChatLoadingStatus::sizeHint() const {
    const QFontMetrics metrics(textFont());
    return {spinnerSize + gap + textWidth(), std::max(spinnerSize, metrics.height())};
}

QSize ChatLoadingStatus::minimumSizeHint() const {
    return sizeHint();
}

void ChatLoadingStatus::paintEvent(QPaintEvent*) {
    const int h = height();
    QPainter painter(this);
    painter.setFont(textFont());
    painter.setPen(IosColors::current().secondary);
    const QFontMetrics metrics(painter.font());
    const int cell = digitCell();
    // drawText takes a baseline, so the ascent is added to the top of the centred line: a height
    // of 20, a font height of 14 and an ascent of 11 give 3 + 11 = 14.
    const int baseline = (h - metrics.height()) / 2 + metrics.ascent();
    const int left = spinnerSize + gap;
    tabularDigits::layOut(text(), metrics, cell, [&](int x, const QString& part, int advance) {
        painter.drawText(left + x + tabularDigits::inset(part, advance, metrics), baseline, part);
    });
}

void ChatLoadingStatus::resizeEvent(QResizeEvent* event) {
    // No layout manages the spinner, so it is centred by hand at each resize.
    spinner_->move(0, (height() - spinnerSize) / 2);
    QWidget::resizeEvent(event);
}

void ChatLoadingStatus::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // Another language changes the text's width as well as its look; a new palette only needs
        // the repaint.
        updateGeometry();
        update();
    } else if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}
