// Counts the paint events a widget receives, for tests that check what a change repaints.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

class PaintCount final : public QObject {
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};
