// The read-aloud state of a message as an icon: a speaker while idle, the kit's spinner while
// the speech is being generated, a stop square while it plays.
#pragma once

#include "chat/ChatReadAloud.h"

#include <QWidget>

class IosActivityIndicator;

class SpeechPlaybackIndicator final : public QWidget {
    Q_OBJECT
public:
    SpeechPlaybackIndicator(SpeechPlaybackState state, int size, QWidget* parent = nullptr);

    SpeechPlaybackState state() const { return state_; }
    void setState(SpeechPlaybackState state);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    SpeechPlaybackState state_;
    int size_;
    IosActivityIndicator* spinner_;
};
