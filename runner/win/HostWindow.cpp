#include "HostWindow.h"

#include <embed_plugins.h>

namespace runner {

namespace {

struct Plugin {
    const char* name;
    void (*registerWith)(EmbedPluginRegistrarRef);
};

// The order the plugins are registered in.
constexpr Plugin plugins[] = {
    {EMBED_PLUGIN_AUDIO_PLAYER, EmbedAudioPlayerPluginRegister},
    {EMBED_PLUGIN_FILE_DROP, EmbedFileDropPluginRegister},
    {EMBED_PLUGIN_FILE_SELECTOR, EmbedFileSelectorPluginRegister},
    {EMBED_PLUGIN_SECURE_STORAGE, EmbedSecureStoragePluginRegister},
    {EMBED_PLUGIN_AUDIO_RECORDER, EmbedAudioRecorderPluginRegister},
    {EMBED_PLUGIN_SHARE, EmbedSharePluginRegister},
    {EMBED_PLUGIN_URL_LAUNCHER, EmbedUrlLauncherPluginRegister},
};

ViewController createViewController(int width, int height, const EngineProject& project) {
    std::vector<const char*> argv;
    for (const std::string& argument : project.arguments) {
        argv.push_back(argument.c_str());
    }
    const EmbedProjectProperties properties{
        sizeof(EmbedProjectProperties), project.assetsPath.c_str(),    project.icuDataPath.c_str(),
        project.appLibraryPath.c_str(), static_cast<int>(argv.size()), argv.data()};
    const EmbedProjectRef engineProject = EmbedProjectCreate(&properties);
    ViewController controller(EmbedViewControllerCreate(width, height, engineProject));
    EmbedProjectDestroy(engineProject);
    return controller;
}

void showWindow(void* window) {
    static_cast<HostWindow*>(window)->show();
}

} // namespace

EngineProject projectInFolder(const std::string& folder) {
    return {folder + "\\assets", folder + "\\icudtl.dat", folder + "\\app.so", {}};
}

HostWindow::HostWindow(EngineProject project)
    : project_(std::move(project)) {}

bool HostWindow::onCreate() {
    if (!Win32Window::onCreate()) {
        return false;
    }
    const RECT area = clientArea();
    // An earlier controller is released only once the new one is in place.
    controller_ = createViewController(area.right - area.left, area.bottom - area.top, project_);
    const EmbedEngineRef engine = EmbedViewControllerGetEngine(controller_.get());
    const EmbedViewRef view = EmbedViewControllerGetView(controller_.get());
    if (engine == nullptr || view == nullptr) {
        return false;
    }
    for (const Plugin& plugin : plugins) {
        plugin.registerWith(EmbedEngineGetPluginRegistrar(engine, plugin.name));
    }
    setChildContent(EmbedViewGetWindowHandle(view));
    // Hidden until the engine has something to show.
    EmbedEngineSetNextFrameCallback(engine, showWindow, this);
    EmbedViewControllerForceRedraw(controller_.get());
    return true;
}

void HostWindow::onDestroy() {
    controller_.reset();
}

LRESULT HostWindow::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_GETMINMAXINFO) {
        const WindowSize minimum = minimumTrackSize(GetDpiForWindow(window));
        reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = {minimum.width, minimum.height};
        return 0;
    }
    if (controller_) {
        LRESULT result = 0;
        if (EmbedViewControllerOfferWindowMessage(controller_.get(), window, message, wparam,
                                                  lparam, &result)) {
            return result;
        }
        if (message == WM_FONTCHANGE) {
            EmbedEngineReloadSystemFonts(EmbedViewControllerGetEngine(controller_.get()));
        }
    }
    return Win32Window::messageHandler(window, message, wparam, lparam);
}

} // namespace runner
