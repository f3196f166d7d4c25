// The host's main window: the engine's view is its only child.
#pragma once

#include "embed.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

struct ViewControllerDeleter {
    void operator()(EmbedViewControllerRef controller) const {
        EmbedViewControllerDestroy(controller);
    }
};
using ViewController = std::unique_ptr<EmbedViewController, ViewControllerDeleter>;

// Describes the engine project from the data folder beside the executable and creates the
// engine with its view (this also creates the application object).
ViewController createViewController(const std::vector<std::string>& arguments);

class MainWindow final : public QWidget {
    Q_OBJECT
public:
    // The controller must have a view. The window shows itself after the engine's first frame.
    explicit MainWindow(ViewController controller);
    ~MainWindow() override;

private:
    // Released before the window's children go, so the engine ends while its view exists.
    ViewController controller_;
};
