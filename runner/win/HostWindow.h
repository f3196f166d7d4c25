// The main window: the engine's view as its only child, the plugins registered with the
// engine, shown once the engine has drawn its first frame.
#pragma once

#include "Win32Window.h"

#include <embed_windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// A named channel on the engine's messenger; the handler installed through it goes with it.
class Channel final {
public:
    Channel(EmbedMessengerRef messenger, const char* name);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void setHandler(EmbedMessageCallback handler, void* userData);
    // One message, no reply awaited.
    void send(const std::vector<std::uint8_t>& message) const;

private:
    EmbedMessengerRef messenger_;
    const char* name_;
    bool handled_ = false;
};

class HostWindow final : public Win32Window {
public:
    explicit HostWindow(EngineProject project);
    // Destroys the window while the object is whole: the engine's view goes with the engine,
    // and the messages its teardown raises find the controller already cleared.
    ~HostWindow() override;

    // Sends a File menu command to the application; nothing happens without the channel.
    void sendMenuCommand(std::string_view method) noexcept;

protected:
    LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool onCreate() override;
    void onDestroy() override;

private:
    static void onClipboardMessage(EmbedMessengerRef messenger, const char* channel,
                                   const uint8_t* data, size_t size, EmbedReplyHandleRef reply,
                                   void* window);
    void addFileMenu();
    void setUpChannels(EmbedEngineRef engine);

    EngineProject project_;
    ViewController controller_;
    std::unique_ptr<Channel> menuChannel_;
    std::unique_ptr<Channel> clipboardChannel_;
};

} // namespace runner
