// An on/off switch: a rounded track, filled with the accent while on, and a round knob at the
// end it points to. A click or Space flips it and reports the new state; setting it from code
// reports nothing.
#pragma once

#include "ui/KeyboardFocus.h"

#include <QWidget>

class IosSwitch final : public KeyboardFocus<QWidget> {
    Q_OBJECT
public:
    explicit IosSwitch(bool on, QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on);

    QSize sizeHint() const override;

signals:
    void toggled(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void flip();

    bool on_;
};
