/*
 * Ties a native window to a C++ object. The object's address travels through CreateWindowExW into
 * the window's user data, and from there windowProcedure hands messages to the virtual
 * messageHandler. Closing the window and destroying the object both lead to destroy(), which
 * therefore has to bear being entered again. A count of live objects, shared by all windows,
 * decides when the window class is unregistered.
 */
#include "Win32Window.h"

#include "TitleBarTheme.h"
#include "resource.h"

#include <embed_windows.h>

namespace runner {

namespace {

// Sent when the system's colours or theme change; the SDK defines it in a header mingw lacks.
constexpr UINT colorizationColorChanged = 0x0320;

// Touched only on the main thread. Trivially destructible, so it outlives every window
// object, also those destroyed during exit.
struct WindowLayerState {
    // Counts Win32Window objects, whether or not they have a native window at the moment.
    int liveWindows = 0;
    bool classRegistered = false;
};

WindowLayerState& layerState() {
    static WindowLayerState state;
    return state;
}

void registerWindowClass(WNDPROC procedure) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = Win32Window::className;
    RegisterClassW(&windowClass);
}

// Looked up at run time: older systems have no such function.
void enableNonClientDpiScaling(HWND window) {
    HMODULE user32 = LoadLibraryA("User32.dll");
    if (user32 == nullptr) {
        return;
    }
    using EnableFunction = BOOL(WINAPI*)(HWND);
    const FARPROC found = GetProcAddress(user32, "EnableNonClientDpiScaling");
    if (found != nullptr) {
        // The step through void (*)() avoids the compiler warning about casting between unlike
        // function types.
        reinterpret_cast<EnableFunction>(reinterpret_cast<void (*)()>(found))(window);
    }
    // Gives back only the reference taken above; the program's own use of User32 keeps it loaded.
    FreeLibrary(user32);
}

} // namespace

Win32Window::Win32Window() {
    ++layerState().liveWindows;
}

Win32Window::~Win32Window() {
    // Lowered first, so that destroy() sees 0 for the last object and unregisters the class. The
    // derived part is already gone here, so destroy() reaches only the base onDestroy; a class
    // that overrides it has to call destroy() in its own destructor.
    --layerState().liveWindows;
    destroy();
}

bool Win32Window::create(const std::wstring& title, WindowPoint origin, WindowSize size) {
    destroy();
    WindowLayerState& state = layerState();
    if (!state.classRegistered) {
        registerWindowClass(windowProcedure);
        state.classRegistered = true;
    }
    const HMONITOR monitor = MonitorFromPoint({origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
    const WindowRect rect = creationRect(origin, size, dpiScale(EmbedGetMonitorDpi(monitor)));
    // Passing this lets WM_NCCREATE set window_ before the call returns, so messages sent during
    // creation already reach messageHandler.
    const HWND window = CreateWindowExW(
        0, className, title.c_str(), WS_OVERLAPPEDWINDOW, rect.origin.x, rect.origin.y,
        rect.size.width, rect.size.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr) {
        return false;
    }
    applyTitleBarTheme(window, systemTitleBar());
    // A false result leaves the native window in place until destroy() runs.
    return onCreate();
}

bool Win32Window::show() {
    // ShowWindow tells whether the window was visible before, so the first showing of a hidden
    // window gives false.
    return ShowWindow(window_, SW_SHOWNORMAL) != 0;
}

void Win32Window::destroy() {
    // Runs even without a window, and twice when DestroyWindow below sends WM_DESTROY, whose
    // handler calls destroy() again. Overrides must tolerate repeated calls.
    onDestroy();
    if (window_ != nullptr) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
    WindowLayerState& state = layerState();
    if (state.liveWindows == 0) {
        UnregisterClassW(className, GetModuleHandleW(nullptr));
        state.classRegistered = false;
    }
}

void Win32Window::setChildContent(HWND child) {
    child_ = child;
    SetParent(child, window_);
    fillClientArea();
    SetFocus(child);
}

RECT Win32Window::clientArea() const {
    RECT area{};
    GetClientRect(window_, &area);
    return area;
}

void Win32Window::fillClientArea() const {
    if (child_ == nullptr) {
        return;
    }
    const RECT area = clientArea();
    MoveWindow(child_, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
}

LRESULT Win32Window::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_DESTROY:
        // Cleared first, so the nested destroy() does not call DestroyWindow on a window that is
        // already going.
        window_ = nullptr;
        destroy();
        if (quitOnClose_) {
            PostQuitMessage(0);
        }
        return 0;
    case WM_DPICHANGED: {
        // Windows supplies a rectangle that suits the new DPI; the resize then brings WM_SIZE,
        // which refits the child.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        fillClientArea();
        return 0;
    case WM_ACTIVATE:
        if (child_ != nullptr) {
            SetFocus(child_);
        }
        return 0;
    case colorizationColorChanged:
        applyTitleBarTheme(window, systemTitleBar());
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        // From here on, later messages find the object through the user data.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        self->window_ = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        // The last message the window gets: nothing may reach the object through it afterwards.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    // True for messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, and for those
    // after the pointer was cleared.
    if (self == nullptr) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    return self->messageHandler(window, message, wparam, lparam);
}

} // namespace runner
