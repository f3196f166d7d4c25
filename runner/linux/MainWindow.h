// The host's main window: the File menu above the engine's view, and the host's channels to
// the application.
#pragma once

#include "HostChannels.h"
#include "embed.h"

#include <QLayout>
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
    void addFileMenu(QLayout& layout);

    // Released before the window's children go, so the engine ends while its view exists.
    ViewController controller_;
    // Set up before the menu exists, so no pick comes before the channels; gone before the
    // engine.
    std::unique_ptr<HostChannels> channels_;
};
