// The application library for the runner's smoke runs under wine. Its entry point runs the
// steps of the script that TAVRINE_STANDIN_SCRIPT names, one step name a line, and records
// what it sees in the stand-in engine's transcript, one JSON object a line. Steps that need
// the main window shown wait for it on a timer of the UI thread.
#include <embed.h>
#include <standin_probe.h>

#include <method_codec.hpp>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using Json = embed::codec::Value;

namespace {

constexpr UINT tickMilliseconds = 10;
constexpr int maxWaitTicks = 1000;

enum class Outcome { done, wait, fail };

struct Script {
    std::vector<std::string> steps;
    std::size_t next = 0;
    int waitedTicks = 0;
    UINT_PTR timer = 0;
    HWND view = nullptr;
    std::string assetsPath;
    std::vector<std::string> arguments;
};

Script& script() {
    static Script state;
    return state;
}

void record(const Json& line) {
    StandinRecord(line.dump().c_str());
}

std::string utf8(const wchar_t* text) {
    const int measured = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (measured <= 1) {
        return {};
    }
    std::string result(static_cast<std::size_t>(measured), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), measured, nullptr, nullptr);
    result.pop_back();
    return result;
}

HWND hostWindow() {
    return FindWindowW(L"HOST_RUNNER_WIN32_WINDOW", nullptr);
}

Json rectJson(const RECT& rect) {
    return Json::array({rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top});
}

Outcome reportStart() {
    const HWND host = hostWindow();
    record({{"event", "app_main"},
            {"arguments", script().arguments},
            {"assets", script().assetsPath},
            {"host_found", host != nullptr},
            {"host_visible", host != nullptr && IsWindowVisible(host)}});
    return Outcome::done;
}

Outcome awaitShown() {
    const HWND host = hostWindow();
    if (host != nullptr && IsWindowVisible(host)) {
        return Outcome::done;
    }
    if (++script().waitedTicks > maxWaitTicks) {
        record({{"event", "timeout"}, {"waiting_for", "shown"}});
        return Outcome::fail;
    }
    return Outcome::wait;
}

Outcome reportWindow() {
    const HWND view = script().view;
    const HWND host = GetAncestor(view, GA_ROOT);
    wchar_t title[64] = {};
    wchar_t className[64] = {};
    GetWindowTextW(host, title, 64);
    GetClassNameW(host, className, 64);
    RECT outer{};
    RECT client{};
    RECT viewRect{};
    GetWindowRect(host, &outer);
    GetClientRect(host, &client);
    GetWindowRect(view, &viewRect);
    MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&viewRect), 2);
    record({{"event", "window"},
            {"title", utf8(title)},
            {"class", utf8(className)},
            {"visible", IsWindowVisible(host) != 0},
            {"outer", rectJson(outer)},
            {"client", rectJson(client)},
            {"view", rectJson(viewRect)},
            {"view_parent_is_host", GetParent(view) == host},
            {"window_dpi", GetDpiForWindow(host)}});
    return Outcome::done;
}

Outcome reportMinimumSize() {
    constexpr LONG untouched = 4321;
    MINMAXINFO info;
    std::vector<LONG> fields(sizeof info / sizeof(LONG), untouched);
    std::memcpy(&info, fields.data(), sizeof info);
    SendMessageW(hostWindow(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const POINT others[] = {info.ptReserved, info.ptMaxSize, info.ptMaxPosition,
                            info.ptMaxTrackSize};
    bool othersUntouched = true;
    for (const POINT& point : others) {
        othersUntouched = othersUntouched && point.x == untouched && point.y == untouched;
    }
    record({{"event", "minimum_size"},
            {"minimum", Json::array({info.ptMinTrackSize.x, info.ptMinTrackSize.y})},
            {"others_untouched", othersUntouched},
            {"offered", StandinOfferedCount(WM_GETMINMAXINFO)}});
    return Outcome::done;
}

Outcome reportFontChange() {
    const int offeredBefore = StandinOfferedCount(WM_FONTCHANGE);
    const int reloadsBefore = StandinFontReloadCount();
    SendMessageW(hostWindow(), WM_FONTCHANGE, 0, 0);
    record({{"event", "font_change"},
            {"offered", StandinOfferedCount(WM_FONTCHANGE) - offeredBefore},
            {"reloads", StandinFontReloadCount() - reloadsBefore},
            {"redraws", StandinRedrawCount()}});
    return Outcome::done;
}

std::string versionString(const std::vector<char>& block, const wchar_t* name) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) {
        return {};
    }
    return utf8(static_cast<const wchar_t*>(value));
}

std::string fixedVersion(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
           std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

std::string resourceText(const wchar_t* type, int id) {
    const HMODULE program = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) {
        return {};
    }
    const auto* data = static_cast<const char*>(LockResource(LoadResource(program, found)));
    return data != nullptr ? std::string(data, SizeofResource(program, found)) : std::string();
}

Outcome reportResources() {
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::vector<char> block(GetFileVersionInfoSizeW(program, nullptr));
    Json line{{"event", "resources"}};
    if (!block.empty() &&
        GetFileVersionInfoW(program, 0, static_cast<DWORD>(block.size()), block.data())) {
        void* fixed = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block.data(), L"\\", &fixed, &length) &&
            length >= sizeof(VS_FIXEDFILEINFO)) {
            const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
            line["fixed_file_version"] = fixedVersion(info->dwFileVersionMS, info->dwFileVersionLS);
            line["fixed_product_version"] =
                fixedVersion(info->dwProductVersionMS, info->dwProductVersionLS);
        }
        for (const wchar_t* name : {L"FileVersion", L"ProductVersion", L"FileDescription",
                                    L"InternalName", L"ProductName", L"OriginalFilename"}) {
            line[utf8(name)] = versionString(block, name);
        }
    }
    const std::string manifest = resourceText(RT_MANIFEST, 1);
    line["manifest_as_invoker"] =
        manifest.find("level=\"asInvoker\" uiAccess=\"false\"") != std::string::npos;
    line["manifest_per_monitor_v2"] = manifest.find(">PerMonitorV2<") != std::string::npos;
    // A group icon directory: reserved, type, then the number of images.
    const std::string icons = resourceText(RT_GROUP_ICON, 101);
    line["icon_images"] =
        icons.size() >= 6 ? static_cast<unsigned char>(icons[4]) | (icons[5] << 8) : -1;
    record(line);
    return Outcome::done;
}

Outcome closeHost() {
    PostMessageW(hostWindow(), WM_CLOSE, 0, 0);
    return Outcome::done;
}

Outcome failStart() {
    record({{"event", "app_main_fails"}});
    return Outcome::fail;
}

const std::map<std::string, std::function<Outcome()>>& stepsByName() {
    static const std::map<std::string, std::function<Outcome()>> steps{
        {"report_start", reportStart},
        {"await_shown", awaitShown},
        {"report_window", reportWindow},
        {"report_minimum_size", reportMinimumSize},
        {"report_font_change", reportFontChange},
        {"report_resources", reportResources},
        {"close", closeHost},
        {"fail", failStart},
    };
    return steps;
}

void stopTimer() {
    if (script().timer != 0) {
        KillTimer(nullptr, script().timer);
        script().timer = 0;
    }
}

// Runs steps until one has to wait or fails, or the script ends.
Outcome runSteps() {
    Script& state = script();
    while (state.next < state.steps.size()) {
        const auto found = stepsByName().find(state.steps[state.next]);
        if (found == stepsByName().end()) {
            record({{"event", "unknown_step"}, {"step", state.steps[state.next]}});
            return Outcome::fail;
        }
        const Outcome outcome = found->second();
        if (outcome != Outcome::done) {
            return outcome;
        }
        ++state.next;
        state.waitedTicks = 0;
    }
    return Outcome::done;
}

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    const Outcome outcome = runSteps();
    if (outcome == Outcome::wait) {
        return;
    }
    stopTimer();
    if (outcome == Outcome::fail) {
        // Ends the run instead of leaving it hanging.
        PostMessageW(hostWindow(), WM_CLOSE, 0, 0);
    }
}

std::vector<std::string> readScript() {
    std::vector<std::string> steps;
    const char* path = std::getenv("TAVRINE_STANDIN_SCRIPT");
    if (path == nullptr) {
        return steps;
    }
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty()) {
            steps.push_back(line);
        }
    }
    return steps;
}

} // namespace

extern "C" __declspec(dllexport) int app_main(const EmbedAppContext* context) {
    Script& state = script();
    state.view = static_cast<HWND>(context->root_view);
    state.assetsPath = context->assets_path != nullptr ? context->assets_path : "";
    state.arguments.assign(context->argv, context->argv + context->argc);
    state.steps = readScript();
    switch (runSteps()) {
    case Outcome::fail:
        return 1;
    case Outcome::wait:
        state.timer = SetTimer(nullptr, 0, tickMilliseconds, tick);
        return 0;
    case Outcome::done:
        return 0;
    }
    return 0;
}
