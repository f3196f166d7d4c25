// The engine's view: the widget the application fills and the host places in its window.
#pragma once

#include "embed.h"

#include <QWidget>

#include <functional>

class EngineView final : public QWidget {
    Q_OBJECT
public:
    explicit EngineView(QWidget* parent = nullptr);

    // Runs the callback once, after the next frame of the view has been rendered. The first
    // frame waits until the application has put a view into this one.
    void requestNextFrame(std::function<void()> callback);

protected:
    void childEvent(QChildEvent* event) override;

private:
    void schedule();
    void renderFrameAndNotify();
    bool hasContent() const;

    std::function<void()> nextFrame_;
    bool scheduled_ = false;
    bool framed_ = false; // the first frame has been rendered
};
