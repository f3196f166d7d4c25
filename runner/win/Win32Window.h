// A top-level window of the runner's own class. The class is registered with the first window
// of the process and unregistered when the last window object is gone.
#pragma once

#include "WindowMetrics.h"

#include <windows.h>

#include <string>

namespace runner {

class Win32Window {
public:
    static constexpr const wchar_t* className = L"HOST_RUNNER_WIN32_WINDOW";

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window hidden, in the pixels of the monitor nearest to the origin; a window
    // this object already had goes first. True when it exists and on-create succeeded.
    bool create(const std::wstring& title, WindowPoint origin, WindowSize size);
    bool show();
    // On-destroy, then the window, and with the last window object the class.
    void destroy();
    // The window that fills the client area.
    void setChildContent(HWND child);
    RECT clientArea() const;
    HWND windowHandle() const { return window_; }
    void setQuitOnClose(bool quitOnClose) { quitOnClose_ = quitOnClose; }

protected:
    virtual LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool onCreate() { return true; }
    virtual void onDestroy() {}

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam);
    void fillClientArea() const;

    bool quitOnClose_ = false;
    HWND window_ = nullptr;
    HWND child_ = nullptr;
};

} // namespace runner
