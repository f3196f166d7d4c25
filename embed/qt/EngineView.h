// The engine's view: the widget the application fills and the host places in its window.
#pragma once

#include "embed.h"

#include <QWidget>

#include <functional>

class EngineView final : public QWidget {
    Q_OBJECT
public:
    explicit EngineView(QWidget* parent = nullptr);

    // Runs the callback once, after the next frame of the view has been rendered.
    void requestNextFrame(std::function<void()> callback);

private:
    void renderFrameAndNotify();

    std::function<void()> nextFrame_;
    bool scheduled_ = false;
};
