#include "agent/widgets/AgentElapsedLine.h"

#include "chat/MessageInfo.h"
#include "i18n/I18n.h"
#include "ui/IosColors.h"
#include "ui/TabularDigits.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

AgentElapsedLine::AgentElapsedLine(qint64 elapsedMs, QWidget* parent)
    : QWidget(parent)
    , elapsedMs_(elapsedMs) {
    setObjectName(QStringLiteral("agent-elapsed"));
    setFont(IosStyle::font(IosStyle::agentElapsed::text));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // It paints its own backdrop, so a tick repaints this line alone, not the card beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    refresh();
}

void AgentElapsedLine::setElapsedMs(qint64 elapsedMs) {
    if (elapsedMs == elapsedMs_) {
        return;
    }
    elapsedMs_ = elapsedMs;
    refresh();
}

namespace {

// Whether two texts take the same width when every digit takes one cell: the same length, with
// digits where the other has digits and the same characters elsewhere.
bool elapsedSameShape(const QString& a, const QString& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        const bool digit = a.at(i).isDigit();
        if (digit != b.at(i).isDigit() || (!digit && a.at(i) != b.at(i))) {
            return false;
        }
    }
    return true;
}

} // namespace

void AgentElapsedLine::refresh() {
    QString shown = F(QStringLiteral("i18n.agent_elapsed"), {formatLoadingDuration(elapsedMs_)});
    // The width only changes with the text around the digits or their number: measured, and
    // the card asked for a new layout, only then.
    const bool sameWidth = measured_ && elapsedSameShape(shown, text_);
    text_ = std::move(shown);
    if (!sameWidth) {
        measured_ = true;
        const int before = width_;
        width_ = textWidth();
        if (width_ != before) {
            updateGeometry();
        }
    }
    // Ticks come faster than frames: one request stands until the frame is painted.
    if (!paintAsked_) {
        paintAsked_ = true;
        update();
    }
}

int AgentElapsedLine::textWidth() const {
    const QFontMetrics metrics(font());
    int width = 0;
    tabularDigits::layOut(text_, metrics, tabularDigits::cell(metrics),
                          [&width](int x, const QString&, int advance) { width = x + advance; });
    return width;
}

QSize AgentElapsedLine::sizeHint() const {
    return {width_, QFontMetrics(font()).height()};
}

QSize AgentElapsedLine::minimumSizeHint() const {
    return {0, QFontMetrics(font()).height()};
}

void AgentElapsedLine::paintEvent(QPaintEvent*) {
    paintAsked_ = false;
    QPainter painter(this);
    const IosPalette& colours = IosColors::current();
    painter.fillRect(rect(), colours.surface);
    painter.setPen(colours.secondary);
    const QFontMetrics metrics(font());
    const int cell = tabularDigits::cell(metrics);
    const int baseline = metrics.ascent();
    tabularDigits::layOut(text_, metrics, cell, [&](int x, const QString& part, int advance) {
        painter.drawText(x + tabularDigits::inset(part, advance, metrics), baseline, part);
    });
}

void AgentElapsedLine::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        refresh();
    } else if (event->type() == QEvent::PaletteChange) {
        update();
    } else if (event->type() == QEvent::FontChange) {
        measured_ = false;
        refresh();
    }
    QWidget::changeEvent(event);
}
