/*
 * Turns mouse and touch input into one stream of voice pointer events and paints the pill that
 * shows its state. event() sorts the input, mouse() and touch() follow a single pointer from press
 * to release, and deliver() passes each step on if the current state allows it. activePointer_
 * ties these together: while it is set, further presses are ignored. The label, the permissions
 * and the held look come from outside through setState.
 */
#include "chat/widgets/HoldToTalkArea.h"

#include "i18n/I18n.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>

namespace {
constexpr IosStyle::TextStyle holdLabelStyle{15, QFont::Medium};
// The id given to the left mouse button's events; touches carry their own point ids.
constexpr int mousePointer = 0;
} // namespace

HoldToTalkArea::HoldToTalkArea(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("hold-to-talk"));
    // Without this Qt sends no touch events here, and the mouse events it makes from a finger are
    // dropped in mouse().
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFixedHeight(areaHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation_.setDuration(heldAnimationMs);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        heldAmount_ = value.toReal();
        update();
    });
    setAccessibleName(T(labelKey()));
}

QString HoldToTalkArea::labelKey() const {
    return transcribing_ ? QStringLiteral("i18n.transcribing")
                         : QStringLiteral("i18n.hold_to_talk");
}

void HoldToTalkArea::setState(bool transcribing, bool held, bool pressEnabled, bool followEnabled) {
    transcribing_ = transcribing;
    pressEnabled_ = pressEnabled;
    followEnabled_ = followEnabled;
    setAccessibleName(T(transcribing ? QStringLiteral("i18n.transcribing")
                                     : QStringLiteral("i18n.hold_to_speak_release")));
    // A disabled widget gets no mouse or touch input, so the area stays enabled while a pointer is
    // down, even if new presses are no longer allowed. Otherwise the release would be lost.
    setEnabled(pressEnabled || activePointer_.has_value());
    if (held != held_) {
        held_ = held;
        animation_.stop();
        // Starts from the amount on screen: letting go at 0.1 fades from 0.1 to 0 without first
        // jumping to 0.22. A call with held unchanged leaves a running fade alone.
        animation_.setStartValue(heldAmount_);
        animation_.setEndValue(held ? heldOpacity : 0.0);
        animation_.start();
    }
    update();
}

void HoldToTalkArea::setCallbacks(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
}

QSize HoldToTalkArea::sizeHint() const {
    return {160, areaHeight};
}

// A press needs pressEnabled_; moves, releases and cancels need followEnabled_, so a hold can go
// on after new presses are barred. Callers update activePointer_ themselves, whether or not the
// event is passed on.
void HoldToTalkArea::deliver(const VoicePointerCallback& callback, int id, double x, bool press) {
    if (press ? !pressEnabled_ : !followEnabled_) {
        return;
    }
    if (callback) {
        callback(VoicePointerEvent{id, x});
    }
}

void HoldToTalkArea::cancelActive() {
    // Cleared before the callback runs, so a second cancel finds nothing to report. After a normal
    // release it is already empty, and a later loss of the mouse grab stays silent.
    if (const std::optional<int> pointer = std::exchange(activePointer_, std::nullopt)) {
        deliver(callbacks_.onCancel, *pointer, 0, false);
    }
}

void HoldToTalkArea::mouse(QEvent* event) {
    auto* mouseEvent = static_cast<QMouseEvent*>(event);
    // A finger arrives as touch events; the mouse events made from them would count it twice.
    if (mouseEvent->source() != Qt::MouseEventNotSynthesized) {
        return;
    }
    const double x = mouseEvent->position().x();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouseEvent->button() == Qt::LeftButton && !activePointer_) {
            // Set before onDown is called: if the callback leads to setState, the area already
            // counts as in use and stays enabled.
            activePointer_ = mousePointer;
            deliver(callbacks_.onDown, mousePointer, x, true);
        }
        break;
    case QEvent::MouseMove:
        if (activePointer_ == mousePointer) {
            deliver(callbacks_.onMove, mousePointer, x, false);
        }
        break;
    case QEvent::MouseButtonRelease:
        if (activePointer_ == mousePointer && mouseEvent->button() == Qt::LeftButton) {
            // Cleared before onUp for the same reason: a setState from the callback then judges
            // the area as free.
            activePointer_.reset();
            deliver(callbacks_.onUp, mousePointer, x, false);
        }
        break;
    default:
        break;
    }
}

void HoldToTalkArea::touch(QEvent* event) {
    auto* touchEvent = static_cast<QTouchEvent*>(event);
    if (event->type() == QEvent::TouchCancel) {
        cancelActive();
        return;
    }
    for (const QEventPoint& point : touchEvent->points()) {
        const double x = point.position().x();
        // The first finger down becomes the pointer. With fingers 1 and 2 down, the moves of 2 are
        // dropped, and 2 does not take over when 1 lifts, because it is no longer newly pressed.
        if (point.state() == QEventPoint::Pressed && !activePointer_) {
            activePointer_ = point.id();
            deliver(callbacks_.onDown, point.id(), x, true);
        } else if (activePointer_ == point.id() && point.state() == QEventPoint::Updated) {
            deliver(callbacks_.onMove, point.id(), x, false);
        } else if (activePointer_ == point.id() && point.state() == QEventPoint::Released) {
            activePointer_.reset();
            deliver(callbacks_.onUp, point.id(), x, false);
        }
    }
}

bool HoldToTalkArea::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        mouse(event);
        event->accept();
        return true;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        touch(event);
        // Qt sends the updates and the end of a touch to the widget that accepted its beginning.
        event->accept();
        return true;
    case QEvent::UngrabMouse:
        cancelActive();
        return true;
    default:
        return QWidget::event(event);
    }
}

void HoldToTalkArea::paintEvent(QPaintEvent*) {
    const IosPalette& colours = IosColors::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel outline inside the widget and on pixel centres. At
    // 44 high the box is 43, and a radius of 21.5 makes the ends full half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colours.separator, 1));
    painter.setBrush(colours.surface);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    // The accent is laid over the surface with the animated amount as its alpha; at 0 the step is
    // skipped.
    if (heldAmount_ > 0) {
        QColor accent = colours.blue;
        accent.setAlphaF(heldAmount_);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    painter.setFont(IosStyle::font(holdLabelStyle));
    painter.setPen(transcribing_ || !isEnabled() ? colours.secondary : colours.label);
    painter.drawText(rect(), Qt::AlignCenter, T(labelKey()));
}

void HoldToTalkArea::changeEvent(QEvent* event) {
    // The label and colours are looked up while painting, so a repaint is enough to bring in a new
    // language or palette.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}
