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
    refresh();
}

void AgentElapsedLine::setElapsedMs(qint64 elapsedMs) {
    if (elapsedMs == elapsedMs_) {
        return;
    }
    elapsedMs_ = elapsedMs;
    refresh();
}

void AgentElapsedLine::refresh() {
    const int before = textWidth();
    text_ = F(QStringLiteral("i18n.agent_elapsed"), {formatLoadingDuration(elapsedMs_)});
    // Only a change of the line's width asks the card for a new layout.
    if (textWidth() != before) {
        updateGeometry();
    }
    update();
}

int AgentElapsedLine::textWidth() const {
    const QFontMetrics metrics(font());
    int width = 0;
    tabularDigits::layOut(text_, metrics, tabularDigits::cell(metrics),
                          [&width](int x, const QString&, int advance) { width = x + advance; });
    return width;
}

QSize AgentElapsedLine::sizeHint() const {
    return {textWidth(), QFontMetrics(font()).height()};
}

QSize AgentElapsedLine::minimumSizeHint() const {
    return {0, QFontMetrics(font()).height()};
}

void AgentElapsedLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(IosColors::current().secondary);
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
        updateGeometry();
    }
    QWidget::changeEvent(event);
}
