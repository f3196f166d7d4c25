// What the hold-to-talk overlay shows, owned by the chat screen: the recorded time, the smoothed
// input level and the release action. The chat sets them; the overlay only reads them and
// listens to each value on its own, so a level report repaints the waveform alone.
#pragma once

#include "chat/ChatVoice.h"

#include <QObject>

#include <cmath>

class VoiceOverlayValues final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    qint64 elapsedMs() const { return elapsedMs_; }
    double level() const { return level_; }
    VoiceReleaseAction action() const { return action_; }

    void setElapsedMs(qint64 elapsedMs) {
        if (elapsedMs == elapsedMs_)
            return;
        elapsedMs_ = elapsedMs;
        emit elapsedMsChanged();
    }
    // A level that is not a number is ignored: it could never compare equal and would signal
    // forever.
    void setLevel(double level) {
        if (!std::isfinite(level) || level == level_)
            return;
        level_ = level;
        emit levelChanged();
    }
    void setAction(VoiceReleaseAction action) {
        if (action == action_)
            return;
        action_ = action;
        emit actionChanged();
    }

signals:
    void elapsedMsChanged();
    void levelChanged();
    void actionChanged();

private:
    qint64 elapsedMs_ = 0;
    double level_ = 0.1;
    VoiceReleaseAction action_ = VoiceReleaseAction::send;
};
