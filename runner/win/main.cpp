// The Windows host: attaches to a console, starts the engine from the data folder beside the
// program inside the main window, and runs the message loop until the window is closed.
#include "HostWindow.h"
#include "Utf8.h"

#include <embed_windows.h>

#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>
#include <memory>

namespace {

void reopenOnConsole(FILE* stream, int descriptor) {
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0) {
        _dup2(_fileno(stdout), descriptor);
    }
}

// Only under a debugger, so that its output has somewhere to go.
void openOwnConsole() {
    if (!AllocConsole()) {
        return;
    }
    reopenOnConsole(stdout, 1);
    reopenOnConsole(stderr, 2);
    std::ios::sync_with_stdio();
    EmbedResyncOutputStreams();
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) {
        openOwnConsole();
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    runner::EngineProject project = runner::projectInFolder("data");
    project.arguments = runner::commandLineArguments(GetCommandLineW());
    auto window = std::make_unique<runner::HostWindow>(std::move(project));
    if (!window->create(L"Tavrine", runner::mainWindowOrigin, runner::mainWindowSize)) {
        window.reset();
        return 1;
    }
    window->setQuitOnClose(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    CoUninitialize();
    window.reset();
    return 0;
}
