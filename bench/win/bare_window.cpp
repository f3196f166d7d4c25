// The baseline of bench/runner_start.sh: the least a Windows host does to show the engine's
// view. One window of the class the stand-in application looks for, the view as its child,
// shown after the engine's first frame; none of the runner's own steps.
#include <embed_windows.h>

#include <windows.h>

namespace {

EmbedViewControllerRef controller = nullptr;

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        EmbedViewControllerDestroy(controller);
        controller = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void show(void* window) {
    ShowWindow(static_cast<HWND>(window), SW_SHOWNORMAL);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"HOST_RUNNER_WIN32_WINDOW";
    RegisterClassW(&windowClass);
    const HWND window =
        CreateWindowExW(0, windowClass.lpszClassName, L"Tavrine", WS_OVERLAPPEDWINDOW, 10, 10, 1100,
                        760, nullptr, nullptr, instance, nullptr);
    RECT area{};
    GetClientRect(window, &area);
    const EmbedProjectProperties properties{sizeof(EmbedProjectProperties),
                                            "data\\assets",
                                            "data\\icudtl.dat",
                                            "data\\app.so",
                                            0,
                                            nullptr};
    const EmbedProjectRef project = EmbedProjectCreate(&properties);
    controller = EmbedViewControllerCreate(area.right, area.bottom, project);
    EmbedProjectDestroy(project);
    const EmbedEngineRef engine = EmbedViewControllerGetEngine(controller);
    if (engine == nullptr) {
        return 1;
    }
    const HWND view = EmbedViewGetWindowHandle(EmbedViewControllerGetView(controller));
    SetParent(view, window);
    MoveWindow(view, 0, 0, area.right, area.bottom, TRUE);
    EmbedEngineSetNextFrameCallback(engine, show, window);
    EmbedViewControllerForceRedraw(controller);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
