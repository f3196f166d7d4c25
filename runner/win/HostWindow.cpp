/*
 * Hosts the engine in a Win32 window. Creation adds the menu, makes the engine at the size of the
 * client area, registers the plugins, connects the channels and embeds the view; the window
 * appears with the first frame. Window messages are tried against the menu and the minimum size
 * first, then offered to the engine, then left to the base class. The engine holds this window as
 * a raw pointer for its callbacks, so teardown removes the channels and the engine while the
 * window still exists.
 */
#include "HostWindow.h"

#include "ClipboardArguments.h"
#include "ClipboardWrite.h"
#include "MenuCommand.h"
#include "Win32Clipboard.h"

#include <embed_plugins.h>
#include <method_codec.hpp>

namespace runner {

namespace codec = embed::codec;

namespace {

// Ties the name under which the engine gives out a registrar to the function that registers the
// plugin with it.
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
    // The pointers borrow from project.arguments, which outlives their use in this function.
    std::vector<const char*> argv;
    for (const std::string& argument : project.arguments) {
        argv.push_back(argument.c_str());
    }
    const EmbedProjectProperties properties{
        sizeof(EmbedProjectProperties), project.assetsPath.c_str(),    project.icuDataPath.c_str(),
        project.appLibraryPath.c_str(), static_cast<int>(argv.size()), argv.data()};
    const EmbedProjectRef engineProject = EmbedProjectCreate(&properties);
    ViewController controller(EmbedViewControllerCreate(width, height, engineProject));
    // Only the creation needs the project, so it goes whether or not a controller came back.
    // onCreate detects a failure by a null engine or view.
    EmbedProjectDestroy(engineProject);
    return controller;
}

// The engine takes a function pointer with user data. The pointer must have been passed as a
// HostWindow*, since the cast back from void* does no check.
void showWindow(void* window) {
    static_cast<HostWindow*>(window)->show();
}

} // namespace

// The folder comes without a trailing backslash: C:\App gives C:\App\assets. The arguments start
// empty, for the caller to fill.
EngineProject projectInFolder(const std::string& folder) {
    return {folder + "\\assets", folder + "\\icudtl.dat", folder + "\\app.so", {}};
}

Channel::Channel(EmbedMessengerRef messenger, const char* name)
    : messenger_(messenger)
    , name_(name) {}

Channel::~Channel() {
    // A channel that only sends, like the menu's, never set a handler and so leaves the messenger
    // alone.
    if (handled_) {
        EmbedMessengerSetHandler(messenger_, name_, nullptr, nullptr);
    }
}

void Channel::setHandler(EmbedMessageCallback handler, void* userData) {
    EmbedMessengerSetHandler(messenger_, name_, handler, userData);
    // Passing null removes the handler and clears the flag, so the destructor does not remove it a
    // second time.
    handled_ = handler != nullptr;
}

void Channel::send(const std::vector<std::uint8_t>& message) const {
    EmbedMessengerSend(messenger_, name_, message.data(), message.size());
}

HostWindow::HostWindow(EngineProject project)
    : project_(std::move(project)) {}

HostWindow::~HostWindow() {
    // Called here and not left to the base destructor, where virtual calls would no longer reach
    // this class's overrides.
    destroy();
}

void HostWindow::sendMenuCommand(std::string_view method) noexcept {
    // The channel exists only between setUpChannels and onDestroy, while the menu is added
    // earlier. A command outside that span is dropped.
    if (!menuChannel_) {
        return;
    }
    // Copying the name and encoding the call can throw, and an exception leaving a noexcept
    // function would end the process.
    try {
        menuChannel_->send(codec::encodeCall({std::string(method), nullptr}));
    } catch (const std::exception&) {
        // Nobody waits for a menu command, so a failed one has no one to tell.
    }
}

// Runs where the engine delivers channel messages and answers before it returns. The channel
// goes before the window, so the window is alive whenever this runs.
void HostWindow::onClipboardMessage(EmbedMessengerRef messenger, const char*, const uint8_t* data,
                                    size_t size, EmbedReplyHandleRef reply, void* window) {
    const HWND owner = static_cast<HostWindow*>(window)->windowHandle();
    codec::Bytes answer;
    try {
        // The clipboard object is made inside the writer, so a message that fails the checks never
        // creates one. The lambda holds the window handle by value.
        answer = answerClipboardMessage(data, size, [owner](const ClipboardContent& content) {
            Win32Clipboard clipboard(owner);
            return writeClipboard(clipboard, content);
        });
    } catch (const std::exception&) {
        // The same reply as for a writer that returns false, so the application has one failure to
        // handle.
        answer = codec::encodeError("clipboard_failed", "Could not copy content");
    }
    EmbedMessengerSendResponse(messenger, reply, answer.data(), answer.size());
}

// Labels only after the tab: no accelerator table is installed, so the keys reach the
// application's own bindings.
void HostWindow::addFileMenu() {
    const HMENU file = CreatePopupMenu();
    const HMENU bar = CreateMenu();
    // If only one menu could be created, it is destroyed, since no window owns it yet. The window
    // then goes on without a menu.
    if (file == nullptr || bar == nullptr) {
        for (const HMENU menu : {file, bar}) {
            if (menu != nullptr) {
                DestroyMenu(menu);
            }
        }
        return;
    }
    AppendMenuW(file, MF_STRING, menuNewConversation, L"New Conversation\tCtrl+N");
    AppendMenuW(file, MF_STRING, menuSettings, L"Settings...\tCtrl+,");
    // With MF_POPUP the third argument is the submenu's handle instead of a command number. The
    // bar then owns the submenu and the window owns the bar, so neither is destroyed here.
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"File");
    SetMenu(windowHandle(), bar);
}

void HostWindow::setUpChannels(EmbedEngineRef engine) {
    const EmbedMessengerRef messenger = EmbedEngineGetMessenger(engine);
    menuChannel_ = std::make_unique<Channel>(messenger, menuChannel);
    clipboardChannel_ = std::make_unique<Channel>(messenger, clipboardChannel);
    // Only the clipboard channel receives. It gets this window as user data, which the handler
    // casts back to find the clipboard's owner.
    clipboardChannel_->setHandler(onClipboardMessage, this);
}

bool HostWindow::onCreate() {
    if (!Win32Window::onCreate()) {
        return false;
    }
    // The menu bar takes height from the client area, so it must be in place before the area is
    // measured for the view.
    addFileMenu();
    const RECT area = clientArea();
    // An earlier controller is released only once the new one is in place.
    controller_ = createViewController(area.right - area.left, area.bottom - area.top, project_);
    const EmbedEngineRef engine = EmbedViewControllerGetEngine(controller_.get());
    const EmbedViewRef view = EmbedViewControllerGetView(controller_.get());
    // Stops before any plugin or channel touches a missing engine. The controller stays in the
    // member until teardown.
    if (engine == nullptr || view == nullptr) {
        return false;
    }
    for (const Plugin& plugin : plugins) {
        plugin.registerWith(EmbedEngineGetPluginRegistrar(engine, plugin.name));
    }
    setUpChannels(engine);
    setChildContent(EmbedViewGetWindowHandle(view));
    // Hidden until the engine has something to show.
    EmbedEngineSetNextFrameCallback(engine, showWindow, this);
    // Asks for a frame, since a hidden window may give the engine no other reason to draw. The
    // callback is set first so that this frame can show the window.
    EmbedViewControllerForceRedraw(controller_.get());
    return true;
}

// The clipboard channel first, so that its handler never runs on a window being destroyed.
void HostWindow::onDestroy() {
    clipboardChannel_.reset();
    menuChannel_.reset();
    controller_.reset();
}

LRESULT HostWindow::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COMMAND) {
        // A command that is not one of the menu's two items falls through to the engine and the
        // base class.
        if (const std::optional<std::string_view> method = menuCommandMethod(wparam)) {
            sendMenuCommand(*method);
            return 0;
        }
    }
    if (message == WM_GETMINMAXINFO) {
        // Windows can send this message while the window is still being created, so it uses the
        // handle passed in and needs no controller. At 120 DPI the scale is 1.25 and 600 by 500
        // becomes 750 by 625.
        const WindowSize minimum = minimumTrackSize(GetDpiForWindow(window));
        reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = {minimum.width, minimum.height};
        return 0;
    }
    // Messages also arrive before the engine exists and after onDestroy has released it; those go
    // straight to the base class.
    if (controller_) {
        LRESULT result = 0;
        // True means the engine has dealt with the message, and its result is final.
        if (EmbedViewControllerOfferWindowMessage(controller_.get(), window, message, wparam,
                                                  lparam, &result)) {
            return result;
        }
        // Reached only when the engine did not claim the message. The base class still sees it
        // afterwards.
        if (message == WM_FONTCHANGE) {
            EmbedEngineReloadSystemFonts(EmbedViewControllerGetEngine(controller_.get()));
        }
    }
    return Win32Window::messageHandler(window, message, wparam, lparam);
}

} // namespace runner
