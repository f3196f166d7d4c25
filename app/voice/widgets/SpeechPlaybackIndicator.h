// The read-aloud state of a reply as the face of its button: a grey speaker while idle, the
// kit's spinner while the speech is being generated, the speaker in the accent pulsing while
// it plays. It only displays; the button around it takes the presses.
#pragma once

#include "chat/ChatReadAloud.h"
#include "core/Clock.h"

#include <QWidget>

#include <memory>

class IosActivityIndicator;

class SpeechPlaybackIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit SpeechPlaybackIndicator(SpeechPlaybackState state, QWidget* parent = nullptr,
                                     Clock& clock = systemClock(),
                                     TimerSource& timers = systemTimers());
    ~SpeechPlaybackIndicator() override;

    SpeechPlaybackState state() const { return state_; }
    void setState(SpeechPlaybackState state);

    // What a screen reader says for a state, in the current language.
    static QString label(SpeechPlaybackState state);
    // The speaker's opacity now: 1 unless it pulses.
    qreal opacity() const;
    bool pulsing() const { return pulse_ != nullptr; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Pulse;

    // Starts or stops the pulse for the state; the platform's animation setting is read here
    // only, so a change of it shows at the next state.
    void updateAnimation();
    void scheduleFrame();

    SpeechPlaybackState state_;
    Clock& clock_;
    TimerSource& timers_;
    IosActivityIndicator* spinner_;
    std::unique_ptr<Pulse> pulse_;
};
