/*
 * Measuring and painting share one cache: heightForWidth, shownLines and paintEvent all get their
 * lines from linesAt, so the height reported for a width fits the lines drawn at it. The cache
 * holds a single width and is refilled when another is asked for. Text, style and line limit are
 * set once by the constructor, which leaves the font as the one other thing that can make the
 * cache stale.
 */
#include "ui/ElidedLinesText.h"

#include "ui/ElidedLines.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

ElidedLinesText::ElidedLinesText(QString text, const IosStyle::TextStyle& style, PaletteRole role,
                                 int maxLines, QWidget* parent)
    : QWidget(parent)
    , text_(std::move(text))
    , style_(style)
    , role_(role)
    , maxLines_(maxLines) {
    setFont(IosStyle::font(style_));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text_);
}

const QStringList& ElidedLinesText::linesAt(int width) const {
    if (width != linesWidth_) {
        lines_ = elidedLines(text_, font(), width, maxLines_);
        linesWidth_ = width;
    }
    return lines_;
}

QStringList ElidedLinesText::shownLines() const {
    return linesAt(width());
}

int ElidedLinesText::heightForWidth(int width) const {
    // An empty text has no lines and so takes no height.
    return int(linesAt(width).size()) * QFontMetrics(font()).lineSpacing();
}

QSize ElidedLinesText::sizeHint() const {
    const QFontMetrics metrics(font());
    // Wide enough for a short text on one line; longer ones wrap at the width they get.
    const int wide = std::min(metrics.horizontalAdvance(text_.left(200)), 400);
    return {wide, heightForWidth(wide)};
}

QSize ElidedLinesText::minimumSizeHint() const {
    return {0, QFontMetrics(font()).lineSpacing()};
}

void ElidedLinesText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(IosColors::current().*role_);
    const QFontMetrics metrics(font());
    // drawText places text by its baseline, so the first line starts one ascent down.
    int y = metrics.ascent();
    for (const QString& line : linesAt(width())) {
        painter.drawText(0, y, line);
        y += metrics.lineSpacing();
    }
}

void ElidedLinesText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // No widget has this width, so the next linesAt wraps again with the new font.
        linesWidth_ = -1;
        updateGeometry();
    } else if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}
