#include "chat/widgets/ChatLoadingStatus.h"

#include "chat/MessageInfo.h"
#include "i18n/I18n.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

using namespace IosStyle::loadingStatus;

namespace {

// Cuts the text into digits, each in a cell of the same width, and the runs between them, drawn
// whole so that the label's shaping stays intact; calls place with each part's x and advance.
template <typename Place>
void layOut(const QString& shown, const QFontMetrics& metrics, int cell, Place place) {
    int x = 0;
    qsizetype start = 0;
    while (start < shown.size()) {
        qsizetype end = start + 1;
        const bool digit = shown.at(start).isDigit();
        while (!digit && end < shown.size() && !shown.at(end).isDigit())
            ++end;
        const QString part = shown.mid(start, end - start);
        const int advance = digit ? cell : metrics.horizontalAdvance(part);
        place(x, part, advance);
        x += advance;
        start = end;
    }
}

} // namespace

ChatLoadingStatus::ChatLoadingStatus(QString labelKey, qint64 elapsedMs, QWidget* parent)
    : QWidget(parent)
    , labelKey_(std::move(labelKey))
    , elapsedMs_(elapsedMs)
    , spinner_(new IosActivityIndicator(spinnerSize, this)) {
    setObjectName(QStringLiteral("chat-loading-status"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ChatLoadingStatus::setElapsedMs(qint64 elapsedMs) {
    if (elapsedMs == elapsedMs_)
        return;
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
    const QFontMetrics metrics(textFont());
    int cell = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        cell = std::max(cell, metrics.horizontalAdvance(QLatin1Char(digit)));
    return cell;
}

int ChatLoadingStatus::textWidth() const {
    int width = 0;
    layOut(text(), QFontMetrics(textFont()), digitCell(),
           [&width](int x, const QString& part, int advance) { width = x + advance; });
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
    const int baseline = (h - metrics.height()) / 2 + metrics.ascent();
    const int left = spinnerSize + gap;
    layOut(text(), metrics, cell, [&](int x, const QString& part, int advance) {
        // A digit is centred in its cell.
        const int inset = part.size() == 1 && part.at(0).isDigit()
                              ? (advance - metrics.horizontalAdvance(part)) / 2
                              : 0;
        painter.drawText(left + x + inset, baseline, part);
    });
}

void ChatLoadingStatus::resizeEvent(QResizeEvent* event) {
    spinner_->move(0, (height() - spinnerSize) / 2);
    QWidget::resizeEvent(event);
}

void ChatLoadingStatus::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        updateGeometry();
        update();
    } else if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}
