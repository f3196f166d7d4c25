// The main window: the engine's view as its only child, the plugins registered with the
// engine, shown once the engine has drawn its first frame.
#pragma once

#include "Win32Window.h"

#include <embed_windows.h>

#include <memory>
#include <string>
#include <vector>

namespace runner {

// What the engine is started from; relative paths are resolved by the engine against the
// program's folder.
struct EngineProject {
    std::string assetsPath;
    std::string icuDataPath;
    std::string appLibraryPath;
    std::vector<std::string> arguments; // UTF-8, handed to the application's entry point
};

// The assets, the ICU data and the application library inside the given folder.
EngineProject projectInFolder(const std::string& folder);

struct ViewControllerRelease {
    void operator()(EmbedViewControllerRef controller) const {
        EmbedViewControllerDestroy(controller);
    }
};
using ViewController = std::unique_ptr<EmbedViewController, ViewControllerRelease>;

class HostWindow final : public Win32Window {
public:
    explicit HostWindow(EngineProject project);

protected:
    LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool onCreate() override;
    void onDestroy() override;

private:
    EngineProject project_;
    ViewController controller_;
};

} // namespace runner
