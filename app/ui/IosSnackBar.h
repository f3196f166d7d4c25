// A floating notice near the bottom of a window, its text centred, for 2 s on the given timer
// source. A new notice in the same window replaces the one showing; the notice takes no input.
#pragma once

#include "core/Clock.h"
#include "core/PageHost.h"

#include <QWidget>

#include <memory>

class WrappedText;

class IosSnackBar final : public QWidget {
    Q_OBJECT
public:
    // Shows text over window (which owns the notice) until the timer fires.
    static IosSnackBar* show(QWidget* window, const HostText& text, TimerSource& timers);

    WrappedText* text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IosSnackBar(QWidget* window, const HostText& text);
    void place();

    WrappedText* text_;
    std::unique_ptr<TimerHandle> timer_;
};
