// The engine's embedding library for wine: the view is a plain window that paints one colour,
// the application library is loaded and started as the real engine starts it, and every call
// that has no effect here is recorded for the tests.
#include "Standin.h"
#include "standin_probe.h"

#include <method_codec.hpp>

#include <shellscalingapi.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <set>

using Json = embed::codec::Value;

namespace standin {

namespace {

// Messages from WM_APP upward are left to applications, so this number cannot clash with a system
// message that reaches the postbox window.
constexpr UINT runTaskMessage = WM_APP + 1;
constexpr const wchar_t* postboxClass = L"TavrineStandinPostbox";

// What the probes answer: this process's one engine at a time.
struct Counters {
    // Keyed by message number; StandinOfferedCount reports 0 for a number that was not offered.
    std::map<UINT, int> offered;
    int fontReloads = 0;
    int redraws = 0;
    // Controllers from creation until their release starts; a message offered to any other
    // would reach an engine that is being, or has been, deleted.
    std::set<EmbedViewControllerRef> live;
    // Raised when the offered pointer is not in the live set, which holds for null as well.
    int offeredToReleased = 0;
};

// The state is built on the first call and then shared by the exports below. It has no lock, so
// its callers must stay on one thread.
Counters& counters() {
    static Counters state;
    return state;
}

// Passing -1 as the length makes both calls count the terminating null, which the final resize
// cuts off. For "ab" the measure is 3 and the result has 2 characters. If measuring fails, the
// one-character buffer stays null and the result is empty.
std::wstring wide(const char* text) {
    if (text == nullptr || *text == '\0') {
        return {};
    }
    const int measured = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(measured > 0 ? measured : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), measured);
    result.resize(std::wcslen(result.c_str()));
    return result;
}

// A return value equal to the buffer size means the path was cut short, so the buffer doubles
// (260, 520, 1040) until the length is smaller than the size. The result has no trailing
// separator; resolved() adds one.
std::wstring programFolder() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
           path.size()) {
        path.resize(path.size() * 2);
    }
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/"));
}

// Looks at the first two characters at most: "C:\x", "\\server\x" and "/x" count as absolute,
// while "data\x" does not.
bool isAbsolute(const std::wstring& path) {
    return (!path.empty() && (path[0] == L'\\' || path[0] == L'/')) ||
           (path.size() > 1 && std::iswalpha(path[0]) && path[1] == L':');
}

// Relative paths start at the program's folder and not at the working directory: "data" for a
// program in C:\app gives C:\app\data. A null or empty path gives the folder itself with a
// trailing backslash.
std::wstring resolved(const char* path) {
    const std::wstring given = wide(path);
    return isAbsolute(given) ? given : programFolder() + L"\\" + given;
}

// Registering the same name twice for one module fails, so both callers keep the result in a
// function-local static that runs this once.
bool registerClass(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = moduleInstance();
    windowClass.lpszClassName = name;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    return RegisterClassW(&windowClass) != 0;
}

} // namespace

// Looks the module up by this function's own address, so the handle names the library that holds
// this code even when another program has loaded it. The reference count stays unchanged, so
// nobody has to free the handle.
HINSTANCE moduleInstance() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&moduleInstance), &module);
    return module;
}

// The explicit length keeps the terminating null out of the measure, so no trimming is needed
// here. Empty text returns early because the conversion reports a length of zero as an error.
std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int measured =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(measured), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), measured, nullptr, nullptr);
    return result;
}

// The file is opened and closed for each line, so a line is handed over to the system before the
// call returns, and a later crash does not lose it. Binary mode keeps the line end a single byte.
void recordEvent(const std::string& line) {
    const wchar_t* path = _wgetenv(L"TAVRINE_STANDIN_TRANSCRIPT");
    if (path == nullptr) {
        return;
    }
    FILE* file = _wfopen(path, L"ab");
    if (file == nullptr) {
        return;
    }
    std::fputs(line.c_str(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

Postbox::Postbox() {
    static const bool registered = registerClass(postboxClass, procedure);
    (void)registered;
    // The window belongs to the thread that runs this constructor, and its messages are dispatched
    // only there. Messages sent during creation arrive before the pointer is stored, so the
    // procedure must accept a null one.
    window_ = CreateWindowExW(0, postboxClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              moduleInstance(), nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Postbox::~Postbox() {
    DestroyWindow(window_);
}

// Each task gets one message, and the procedure takes one task per message, so tasks run in the
// order they were posted. They run only while the thread pumps messages. The queue has no lock, so
// post from that same thread.
void Postbox::post(std::function<void()> task) {
    tasks_.push_back(std::move(task));
    PostMessageW(window_, runTaskMessage, 0, 0);
}

LRESULT CALLBACK Postbox::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Postbox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message != runTaskMessage || self == nullptr || self->tasks_.empty()) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // The task may end the engine and this postbox with it: nothing of it is touched after.
    const std::function<void()> task = std::move(self->tasks_.front());
    // The task leaves the queue before it runs: if it pumps messages itself, the nested call must
    // find the next task and not this one again.
    self->tasks_.pop_front();
    task();
    return 0;
}

} // namespace standin

struct EmbedPluginRegistrar {
    std::string name;
};

// The paths are already resolved here. The controller copies what it needs later, so the project
// may be destroyed once EmbedViewControllerCreate has returned.
struct EmbedProject {
    std::wstring assets;
    std::wstring icuData;
    std::wstring appLibrary;
    std::vector<std::string> arguments;
};

struct EmbedView {
    HWND window = nullptr;
};

struct EmbedEngine {
    // Both ends share one postbox, so messages and answers in either direction keep a single
    // order. The ends hold each other's addresses, so the engine must stay where it was built.
    EmbedEngine() {
        host.peer = &app;
        app.peer = &host;
        host.postbox = &postbox;
        app.postbox = &postbox;
    }

    // A frame reached the view: the waiting next-frame callback, if any, is posted once.
    void frameDrawn(HWND view);

    // Declared first, so it is built before the messengers that point at it and destroyed after
    // them.
    standin::Postbox postbox;
    EmbedMessenger host;
    EmbedMessenger app;
    EmbedCallback nextFrame = nullptr;
    void* nextFrameData = nullptr;
    std::map<std::string, std::unique_ptr<EmbedPluginRegistrar>> registrars;
};

struct EmbedViewController {
    ~EmbedViewController() { stop(); }

    // The view's windows go before the engine their procedure points at.
    void stop() {
        // Handles are cleared as they go, so the destructor can call this again after a failure
        // has already stopped the controller. The view is destroyed on its own because, once the
        // host has adopted it, destroying the parking window would no longer take it along.
        if (view.window != nullptr) {
            DestroyWindow(view.window);
            view.window = nullptr;
        }
        if (parking != nullptr) {
            DestroyWindow(parking);
            parking = nullptr;
        }
        engine.reset();
    }

    // Null until the application library has loaded, and again after a failure; the accessors
    // below use that to tell a running controller from a failed one.
    std::unique_ptr<EmbedEngine> engine;
    EmbedView view;
    HWND parking = nullptr; // the view's parent until the host adopts it
    std::string error;
    // What the application's context points into, kept while the engine lives.
    std::string assetsPath;
    // Must not change once argv is filled, since argv points into these strings.
    std::vector<std::string> arguments;
    std::vector<const char*> argv;
    EmbedAppContext context{};
};

namespace {

constexpr const wchar_t* viewClass = L"TavrineStandinView";

// Follows the parent chain to the top, so it answers for the parking window, which is created
// hidden, until the host adopts the view, and for the host's window afterwards. A view that no
// longer exists has no root and gives false.
bool isVisibleRoot(HWND view) {
    const HWND root = GetAncestor(view, GA_ROOT);
    return root != nullptr && IsWindowVisible(root);
}

void paintFrame(HWND view, HDC dc) {
    RECT area{};
    GetClientRect(view, &area);
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* engine = reinterpret_cast<EmbedEngine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_PAINT && engine != nullptr) {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(window, &paint);
        paintFrame(window, dc);
        EndPaint(window, &paint);
        // This only posts the callback, so the engine cannot be released by it while the window is
        // still inside its paint message.
        engine->frameDrawn(window);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The parking window and the view share one class. Only the view is given an engine pointer later,
// so painting the parking window never counts as a frame.
HWND createWindow(DWORD style, HWND parent, int width, int height) {
    static const bool registered = standin::registerClass(viewClass, viewProcedure);
    (void)registered;
    return CreateWindowExW(0, viewClass, L"", style, 0, 0, width, height, parent, nullptr,
                           standin::moduleInstance(), nullptr);
}

// The controller stays usable as a carrier of the reason: its windows and engine are gone, but
// EmbedViewControllerGetError can still return the text.
void failure(EmbedViewController& controller, std::string reason) {
    std::fprintf(stderr, "embed: %s\n", reason.c_str());
    std::fflush(stderr);
    controller.error = std::move(reason);
    controller.stop();
}

} // namespace

void EmbedEngine::frameDrawn(HWND view) {
    if (nextFrame == nullptr) {
        return;
    }
    const EmbedCallback callback = nextFrame;
    void* data = nextFrameData;
    // Cleared before posting, so a second paint posts nothing, and a callback set in the meantime
    // waits for its own frame. The task captures plain values and not the engine, because the
    // callback may release the controller while the task is still running.
    nextFrame = nullptr;
    // Dropped with the postbox when the controller is released first.
    postbox.post([view, callback, data]() {
        standin::recordEvent(
            Json{{"event", "first_frame"}, {"host_visible", isVisibleRoot(view)}}.dump());
        callback(data);
        standin::recordEvent(
            Json{{"event", "after_first_frame"}, {"host_visible", isVisibleRoot(view)}}.dump());
    });
}

extern "C" {

EmbedProjectRef EmbedProjectCreate(const EmbedProjectProperties* properties) {
    // A caller built with a smaller structure is turned away, since the fields read below might
    // lie past its end. The null result becomes the "no project" error in
    // EmbedViewControllerCreate.
    if (properties == nullptr || properties->struct_size < sizeof(EmbedProjectProperties)) {
        return nullptr;
    }
    auto project = std::make_unique<EmbedProject>();
    project->assets = standin::resolved(properties->assets_path);
    project->icuData = standin::resolved(properties->icu_data_path);
    project->appLibrary = standin::resolved(properties->app_library_path);
    for (int i = 0; i < properties->entrypoint_argc; ++i) {
        // A null argument becomes an empty string, so the count and the positions of the others
        // stay the same.
        const char* argument = properties->entrypoint_argv[i];
        project->arguments.emplace_back(argument != nullptr ? argument : "");
    }
    return project.release();
}

void EmbedProjectDestroy(EmbedProjectRef project) {
    delete project;
}

// Failures also return a controller, never null, so the caller must check
// EmbedViewControllerGetError and destroy the controller either way.
EmbedViewControllerRef EmbedViewControllerCreate(int width, int height, EmbedProjectRef project) {
    auto controller = std::make_unique<EmbedViewController>();
    standin::counters().live.insert(controller.get());
    if (project == nullptr) {
        failure(*controller, "no project");
        return controller.release();
    }
    standin::recordEvent(Json{{"event", "project"},
                              {"assets", standin::utf8(project->assets)},
                              {"icu_data", standin::utf8(project->icuData)},
                              {"app_library", standin::utf8(project->appLibrary)}}
                             .dump());
    // Never freed: the application's windows and timers may run its code until the process
    // ends, as with the real engine.
    const HMODULE library = LoadLibraryExW(project->appLibrary.c_str(), nullptr, 0);
    if (library == nullptr) {
        failure(*controller, "could not load " + standin::utf8(project->appLibrary) + " (error " +
                                 std::to_string(GetLastError()) + ")");
        return controller.release();
    }
    const auto appMain = reinterpret_cast<EmbedAppMainFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, EMBED_APP_MAIN_SYMBOL)));
    if (appMain == nullptr) {
        failure(*controller,
                standin::utf8(project->appLibrary) + " has no " + EMBED_APP_MAIN_SYMBOL);
        return controller.release();
    }

    // The engine comes before the windows, because the view's window stores a pointer to it.
    controller->engine = std::make_unique<EmbedEngine>();
    controller->parking = createWindow(WS_OVERLAPPEDWINDOW, nullptr, width, height);
    controller->view.window =
        createWindow(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, controller->parking, width, height);
    SetWindowLongPtrW(controller->view.window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(controller->engine.get()));

    controller->assetsPath = standin::utf8(project->assets);
    controller->arguments = project->arguments;
    // All strings are in place before the first pointer is taken; adding one afterwards could move
    // them and leave argv pointing at freed memory.
    for (const std::string& argument : controller->arguments) {
        controller->argv.push_back(argument.c_str());
    }
    controller->context = {sizeof(EmbedAppContext),
                           controller->view.window,
                           controller->assetsPath.c_str(),
                           static_cast<int>(controller->argv.size()),
                           controller->argv.data(),
                           &controller->engine->app,
                           &standinMessengerApi};
    // The application starts inside this call. What it sends is only queued, so the host can still
    // install its handlers after this function returns, as long as no messages were pumped before.
    const int status = appMain(&controller->context);
    if (status != 0) {
        failure(*controller,
                "the application did not start (status " + std::to_string(status) + ")");
    }
    return controller.release();
}

void EmbedViewControllerDestroy(EmbedViewControllerRef controller) {
    if (controller == nullptr) {
        return;
    }
    // Removed before the deletion starts, so window messages that the teardown itself causes, if
    // offered, count as offered to a released controller.
    standin::counters().live.erase(controller);
    delete controller;
    standin::recordEvent(Json{{"event", "controller_released"}}.dump());
}

EmbedEngineRef EmbedViewControllerGetEngine(EmbedViewControllerRef controller) {
    return controller != nullptr ? controller->engine.get() : nullptr;
}

// The view is a member and would have an address even after a failure, so the engine decides
// whether there is one to give.
EmbedViewRef EmbedViewControllerGetView(EmbedViewControllerRef controller) {
    return controller != nullptr && controller->engine ? &controller->view : nullptr;
}

const char* EmbedViewControllerGetError(EmbedViewControllerRef controller) {
    return controller != nullptr && !controller->error.empty() ? controller->error.c_str()
                                                               : nullptr;
}

void* EmbedViewGetNativeHandle(EmbedViewRef view) {
    return view != nullptr ? view->window : nullptr;
}

HWND EmbedViewGetWindowHandle(EmbedViewRef view) {
    return view != nullptr ? view->window : nullptr;
}

// Replaces a callback that is still waiting, and null cancels it. Frames drawn earlier are not
// remembered, so set it before asking for a redraw.
void EmbedEngineSetNextFrameCallback(EmbedEngineRef engine, EmbedCallback callback,
                                     void* user_data) {
    if (engine == nullptr) {
        return;
    }
    engine->nextFrame = callback;
    engine->nextFrameData = user_data;
}

EmbedMessengerRef EmbedEngineGetMessenger(EmbedEngineRef engine) {
    return engine != nullptr ? &engine->host : nullptr;
}

// The pointer is only compared and never followed, so a released controller may be passed. The
// false result tells the host to handle the message itself, and the result parameter is left
// unwritten.
bool EmbedViewControllerOfferWindowMessage(EmbedViewControllerRef controller, HWND, UINT message,
                                           WPARAM, LPARAM, LRESULT*) {
    standin::Counters& counters = standin::counters();
    ++counters.offered[message];
    if (counters.live.count(controller) == 0) {
        ++counters.offeredToReleased;
    }
    return false;
}

// A hidden window gets no WM_PAINT, so the frame the host asks for is drawn at once, as the
// real engine renders whether or not its window shows.
void EmbedViewControllerForceRedraw(EmbedViewControllerRef controller) {
    // Counted before the check, so requests on a failed or null controller show up too.
    ++standin::counters().redraws;
    if (controller == nullptr || !controller->engine) {
        return;
    }
    const HWND view = controller->view.window;
    const HDC dc = GetDC(view);
    paintFrame(view, dc);
    ReleaseDC(view, dc);
    controller->engine->frameDrawn(view);
}

void EmbedEngineReloadSystemFonts(EmbedEngineRef) {
    ++standin::counters().fontReloads;
}

EmbedPluginRegistrarRef EmbedEngineGetPluginRegistrar(EmbedEngineRef engine,
                                                      const char* plugin_name) {
    if (engine == nullptr || plugin_name == nullptr) {
        return nullptr;
    }
    standin::recordEvent(Json{{"event", "registrar"}, {"name", plugin_name}}.dump());
    // A new name inserts an empty pointer that is filled below; a known name returns the same
    // registrar again, though the request is recorded each time. The engine owns the registrars,
    // so they end with it.
    auto& registrar = engine->registrars[plugin_name];
    if (!registrar) {
        registrar = std::make_unique<EmbedPluginRegistrar>(EmbedPluginRegistrar{plugin_name});
    }
    return registrar.get();
}

// TAVRINE_STANDIN_DPI stands in for a monitor of another scale.
UINT EmbedGetMonitorDpi(HMONITOR monitor) {
    if (const wchar_t* forced = _wgetenv(L"TAVRINE_STANDIN_DPI")) {
        // Text without a leading number, such as "abc", parses as 0 and falls through to the real
        // monitor; "144" gives 144.
        const unsigned long dpi = std::wcstoul(forced, nullptr, 10);
        if (dpi > 0) {
            return static_cast<UINT>(dpi);
        }
    }
    UINT x = 0;
    UINT y = 0;
    if (GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y) != S_OK || x == 0) {
        return USER_DEFAULT_SCREEN_DPI;
    }
    return x;
}

void EmbedResyncOutputStreams(void) {
    standin::recordEvent(Json{{"event", "output_streams_resynced"}}.dump());
}

void StandinRecord(const char* line) {
    if (line != nullptr) {
        standin::recordEvent(line);
    }
}

const char* StandinRegistrarName(EmbedPluginRegistrarRef registrar) {
    return registrar != nullptr ? registrar->name.c_str() : "";
}

int StandinOfferedCount(UINT message) {
    const auto& offered = standin::counters().offered;
    const auto found = offered.find(message);
    return found != offered.end() ? found->second : 0;
}

int StandinFontReloadCount(void) {
    return standin::counters().fontReloads;
}

int StandinRedrawCount(void) {
    return standin::counters().redraws;
}

int StandinOfferedToReleasedCount(void) {
    return standin::counters().offeredToReleased;
}

} // extern "C"
