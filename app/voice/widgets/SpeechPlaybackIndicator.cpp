/*
 * Shows one of three playback states as a small fixed-size picture. A new state goes through
 * setState, which switches the spinner child, the accessible name and the pulse, then asks for a
 * repaint. The pulse stores only when and where in its cycle it began; paintEvent works the
 * opacity out from the clock, while a timer started anew for each frame merely requests repaints.
 * A late frame therefore does not shift the rhythm.
 */
#include "voice/widgets/SpeechPlaybackIndicator.h"

#include "i18n/I18n.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/KitIcons.h"
#include "ui/Motion.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace indicatorStyle = IosStyle::speechIndicator;

// The opacity running from where it stood up to 1 and down to the dimmest, one way per pulseMs.
struct SpeechPlaybackIndicator::Pulse {
    qint64 startMs;
    double startOffsetMs; // where in the rise the starting opacity sits
    std::unique_ptr<TimerHandle> frame;
    std::unique_ptr<TimerHandle> firing; // a timer's callback may not destroy its own handle

    // Folds the elapsed time into a triangle wave with a period of twice pulseMs: the first half
    // climbs from dimmest to 1, the second mirrors it back. With the offset of one pulseMs that
    // updateAnimation passes, an elapsed time of 0 gives a rise of pulseMs and so opacity 1; one
    // pulseMs later the remainder is 0 and the opacity is dimmest; after two it is 1 again.
    double opacityAt(qint64 nowMs) const {
        const double span = 1.0 - indicatorStyle::dimmest;
        const double at =
            std::fmod(startOffsetMs + double(nowMs - startMs), 2.0 * indicatorStyle::pulseMs);
        const double rise = at <= indicatorStyle::pulseMs ? at : 2.0 * indicatorStyle::pulseMs - at;
        return indicatorStyle::dimmest + span * rise / indicatorStyle::pulseMs;
    }
};

SpeechPlaybackIndicator::SpeechPlaybackIndicator(SpeechPlaybackState state, QWidget* parent,
                                                 Clock& clock, TimerSource& timers)
    : QWidget(parent)
    , state_(state)
    , clock_(clock)
    , timers_(timers)
    , spinner_(new IosActivityIndicator(indicatorStyle::spinner, this, clock, timers)) {
    setObjectName(QStringLiteral("speech-indicator"));
    setFixedSize(indicatorStyle::size, indicatorStyle::size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->move((indicatorStyle::size - indicatorStyle::spinner) / 2,
                   (indicatorStyle::size - indicatorStyle::spinner) / 2);
    spinner_->setVisible(state_ == SpeechPlaybackState::loading);
    setAccessibleName(label(state_));
    updateAnimation();
}

SpeechPlaybackIndicator::~SpeechPlaybackIndicator() = default;

void SpeechPlaybackIndicator::setState(SpeechPlaybackState state) {
    if (state == state_)
        return;
    state_ = state;
    spinner_->setVisible(state_ == SpeechPlaybackState::loading);
    setAccessibleName(label(state_));
    updateAnimation();
    update();
}

QString SpeechPlaybackIndicator::label(SpeechPlaybackState state) {
    switch (state) {
    case SpeechPlaybackState::idle:
        return T(QStringLiteral("i18n.read_reply_aloud"));
    case SpeechPlaybackState::loading:
        return T(QStringLiteral("i18n.generating_speech"));
    case SpeechPlaybackState::playing:
        return T(QStringLiteral("i18n.stop_reading_aloud"));
    }
    return {};
}

qreal SpeechPlaybackIndicator::opacity() const {
    return pulse_ != nullptr ? pulse_->opacityAt(clock_.nowMs()) : 1.0;
}

QSize SpeechPlaybackIndicator::sizeHint() const {
    return {indicatorStyle::size, indicatorStyle::size};
}

void SpeechPlaybackIndicator::updateAnimation() {
    // Dropping the pulse drops its timer handles with it, and opacity() then falls back to 1.
    if (state_ != SpeechPlaybackState::playing || !motion::animationsEnabled()) {
        pulse_.reset();
        return;
    }
    if (pulse_ != nullptr)
        return;
    // A stopped pulse stands at 1, so a new one starts at the top and falls first.
    pulse_ =
        std::make_unique<Pulse>(Pulse{clock_.nowMs(), double(indicatorStyle::pulseMs), {}, {}});
    scheduleFrame();
}

void SpeechPlaybackIndicator::scheduleFrame() {
    pulse_->frame = timers_.start(IosStyle::gate::frameMs, [this] {
        // The running handle is parked first: scheduleFrame assigns a new one to frame, which
        // would otherwise destroy the handle whose callback this is. The handle parked one frame
        // earlier is released here, when its own callback is over.
        pulse_->firing = std::move(pulse_->frame);
        update();
        scheduleFrame();
    });
}

void SpeechPlaybackIndicator::paintEvent(QPaintEvent*) {
    if (state_ == SpeechPlaybackState::loading)
        return;
    const IosPalette& colours = IosColors::current();
    QColor colour = colours.blue;
    // Being disabled changes the colour of the idle speaker only; a playing one stays blue.
    if (state_ == SpeechPlaybackState::idle) {
        colour = !isEnabled()   ? colours.separator
                 : colours.dark ? QColor::fromRgb(indicatorStyle::idleDark)
                                : QColor::fromRgb(indicatorStyle::idleLight);
    }
    QPainter painter(this);
    painter.setOpacity(opacity());
    const int at = (indicatorStyle::size - indicatorStyle::glyph) / 2;
    painter.drawPixmap(at, at,
                       KitIcons::tinted(KitIcons::icon(KitIcons::Glyph::speaker),
                                        indicatorStyle::glyph, colour, devicePixelRatioF()));
}

void SpeechPlaybackIndicator::changeEvent(QEvent* event) {
    // A new language needs no repaint, since the label is exposed to accessibility and not drawn.
    if (event->type() == QEvent::LanguageChange)
        setAccessibleName(label(state_));
    else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}
