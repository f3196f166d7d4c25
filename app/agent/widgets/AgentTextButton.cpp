/*
 * Draws a button as bare wrapped text and sizes it from the same line breaks it paints.
 * heightForWidth, sizeHint and paintEvent all get their lines through linesAt, so the measured
 * height and the drawn text agree. A press runs the action given at construction, if there is one.
 */
#include "agent/widgets/AgentTextButton.h"

#include "ui/ElidedLines.h"
#include "ui/IosColors.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace {

// Room above and below the label, so a one-line button is easy to hit.
constexpr int agentTextButtonPadding = 4;

} // namespace

AgentTextButton::AgentTextButton(const QString& label, const IosStyle::TextStyle& style,
                                 int maxLines, std::function<void()> onPressed, QWidget* parent)
    : KeyboardFocus(parent)
    , maxLines_(maxLines) {
    setText(label);
    setAccessibleName(label);
    setFont(IosStyle::font(style));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Maximum lets a layout narrow the button below its hint but not widen it, and the height then
    // follows from the wrapped lines.
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(onPressed)] {
        // An empty action is valid: ChatAgentCard passes none for its file names and connects to
        // clicked itself.
        if (action) {
            // A copy: the press may rebuild the view that owns this button.
            auto run = action;
            run();
        }
    });
}

QStringList AgentTextButton::shownLines() const {
    return linesAt(width());
}

const QStringList& AgentTextButton::linesAt(int width) const {
    // Text, font and width together decide the wrapping, so a change in one of them lays the label
    // out again. The returned reference holds until the next such change.
    if (!laidOut_ || laidOut_->width != width || laidOut_->text != text() ||
        laidOut_->font != font()) {
        laidOut_ = LaidOut{text(), font(), width, elidedLines(text(), font(), width, maxLines_)};
    }
    return laidOut_->lines;
}

int AgentTextButton::heightForWidth(int width) const {
    // An empty label still takes the height of one line. With a line spacing of 18, two lines give
    // 2 * 18 + 2 * 4 = 44.
    const qsizetype lines = std::max<qsizetype>(1, linesAt(width).size());
    return int(lines) * QFontMetrics(font()).lineSpacing() + 2 * agentTextButtonPadding;
}

QSize AgentTextButton::sizeHint() const {
    const int wide = QFontMetrics(font()).horizontalAdvance(text()) + 2;
    return {wide, heightForWidth(wide)};
}

QSize AgentTextButton::minimumSizeHint() const {
    // A minimum width of zero lets a crowded row squeeze the label instead of growing past its
    // space.
    return {0, QFontMetrics(font()).lineSpacing() + 2 * agentTextButtonPadding};
}

void AgentTextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor ink = IosColors::current().blue;
    if (isDown()) {
        ink.setAlphaF(0.5);
    }
    painter.setPen(ink);
    const QFontMetrics metrics(font());
    // drawText takes the baseline, so the first line starts one ascent below the padding.
    int y = agentTextButtonPadding + metrics.ascent();
    for (const QString& line : shownLines()) {
        painter.drawText(0, y, line);
        y += metrics.lineSpacing();
    }
    if (keyboardFocus()) {
        painter.drawLine(0, height() - 2, width(), height() - 2);
    }
}

void AgentTextButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Another font changes the height for a given width, so the layout has to ask again; a
        // palette change needs only a repaint.
        updateGeometry();
    } else if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}
