/*
 * Shows a short notice as a child of the window and removes it when its timer fires. show() clears
 * any earlier notice, builds the new one and starts its timer; the constructor places and raises
 * it. An event filter on the window calls place() again at each resize.
 */
#include "ui/IosSnackBar.h"

#include "ui/HostTextShown.h"
#include "ui/KitText.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {
const QString barName = QStringLiteral("ios-snack-bar");
} // namespace

IosSnackBar* IosSnackBar::show(QWidget* window, const HostText& text, TimerSource& timers) {
    for (auto* previous : window->findChildren<IosSnackBar*>(barName, Qt::FindDirectChildrenOnly)) {
        // Deleted at once, so the old notice and its timer handle are gone before the new one
        // appears.
        delete previous;
    }
    auto* bar = new IosSnackBar(window, text);
    // The handle lives in the bar, so a bar destroyed first cancels its timer.
    bar->timer_ = timers.start(IosStyle::snackBar::durationMs, [bar] { bar->deleteLater(); });
    return bar;
}

IosSnackBar::IosSnackBar(QWidget* window, const HostText& text)
    : QWidget(window) {
    using namespace IosStyle::snackBar;
    setObjectName(barName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(paddingH, paddingV, paddingH, paddingV);
    text_ = new WrappedText(keyOrText(text), IosStyle::snackBar::text, &IosPalette::background, 0,
                            false, this);
    text_->setAlignment(Qt::AlignCenter);
    column->addWidget(text_);
    window->installEventFilter(this);
    place();
    // Qualified, because the static show() hides the inherited one.
    QWidget::show();
    raise();
}

void IosSnackBar::place() {
    using namespace IosStyle::snackBar;
    const QWidget* window = parentWidget();
    // A window 400 wide gives 400 - 36 = 364, one 800 wide gives the cap of 420, and one under 36
    // gives 0.
    const int width = qMax(0, qMin(maxWidth, window->width() - 2 * paddingH));
    // The text wraps, so the height depends on the width chosen above.
    const int height = layout()->heightForWidth(width);
    setGeometry((window->width() - width) / 2, window->height() - bottomMargin - height, width,
                height);
}

bool IosSnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void IosSnackBar::paintEvent(QPaintEvent*) {
    using namespace IosStyle::snackBar;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // fromRgba keeps the fill's alpha, which the plain QRgb constructor would drop.
    painter.setBrush(QColor::fromRgba(IosColors::current().dark ? darkFill : lightFill));
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}
