// The application library for the runner's smoke runs under wine. Its entry point runs the
// steps of the script that TAVRINE_STANDIN_SCRIPT names, one a line as "name" or
// "name:argument", and records what it sees in the stand-in engine's transcript, one JSON object
// a line. Steps that wait (for the window, a reply, a process) go on from a timer of the UI
// thread.
#include <embed.h>
#include <standin_probe.h>

#include <method_codec.hpp>

#include <windows.h>

#include <algorithm>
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
// At 10 ms a tick this allows a waiting step about ten seconds; the step gives up on the tick
// after the thousandth.
constexpr int maxWaitTicks = 1000;

// What a step tells runSteps: done moves on to the next step, wait has the same step function
// called again on the next tick, and fail ends the script.
enum class Outcome { done, wait, fail };

// State shared by the steps, the timer callback and the reply callbacks. A step that waits returns
// and is later called afresh, so whatever it must remember between calls is kept here and not in
// locals.
struct Script {
    std::vector<std::string> steps;
    std::size_t next = 0;
    std::string argument; // of the step being run
    // Back to 0 whenever a step is done. setHtml also uses it as the mark that its call went out,
    // and benchSetHtml as the number of calls sent.
    int waitedTicks = 0;
    UINT_PTR timer = 0;
    HWND view = nullptr;
    std::string assetsPath;
    std::vector<std::string> arguments;
    EmbedMessengerRef messenger = nullptr;
    const EmbedMessengerApi* messengerApi = nullptr;
    int menuCalls = 0;
    // Set before a call is sent and cleared by its reply callback, so a reply that came while the
    // send was still running would not be missed.
    bool awaitingReply = false;
    // Not null just while a dump is being waited for; the handle is owned here and closed once the
    // process has ended.
    HANDLE dumpProcess = nullptr;
    HWND clipboardHolder = nullptr;
    // Gets an entry for a successful reply and none for a failed one, which is how benchSetHtml
    // notices a failure.
    std::vector<double> setHtmlMicroseconds;
    std::vector<double> bareMicroseconds;
    LARGE_INTEGER sentAt{};
};

Script& script() {
    static Script state;
    return state;
}

void record(const Json& line) {
    // The dumped string lives until the end of this statement, so the pointer is good for the
    // length of the call.
    StandinRecord(line.dump().c_str());
}

std::string utf8(const wchar_t* text) {
    const int measured = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the measure includes the NUL: é measures 3, an empty text 1, and a failure 0.
    // The last two both give an empty string.
    if (measured <= 1) {
        return {};
    }
    std::string result(static_cast<std::size_t>(measured), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), measured, nullptr, nullptr);
    // Drops the NUL that the conversion wrote as the last character.
    result.pop_back();
    return result;
}

// Looks the window up afresh at each call, so it can be used before the window exists and then
// answers null.
HWND hostWindow() {
    return FindWindowW(L"HOST_RUNNER_WIN32_WINDOW", nullptr);
}

// Gives left, top, width and height, not the right and bottom edges: a RECT of 10, 10, 1110, 770
// becomes [10, 10, 1100, 760].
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
    // Counts this look first, so looks 1 to 1000 wait and look 1001 records the timeout and fails.
    if (++script().waitedTicks > maxWaitTicks) {
        record({{"event", "timeout"}, {"waiting_for", "shown"}});
        return Outcome::fail;
    }
    return Outcome::wait;
}

Outcome reportWindow() {
    const HWND view = script().view;
    // Climbs from the view and not from hostWindow, so the report describes the window that really
    // contains the view.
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
    // Turns the view's screen rectangle into the host's client coordinates. A RECT is laid out as
    // two POINTs, hence the count of 2. A view that fills the client area then starts at 0, 0.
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
    // Fills the ten LONGs of the structure with a marker, so that a handler writing to a field
    // other than the minimum can be seen.
    std::vector<LONG> fields(sizeof info / sizeof(LONG), untouched);
    std::memcpy(&info, fields.data(), sizeof info);
    // The message is sent, not posted, so the answer is already in info when the next line reads
    // it.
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
    // The counts are taken before and after the message, so offers and reloads from earlier in the
    // run are not included; redraws are reported as the running total.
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
    // The key names a string table by language and code page: 0409 is US English and 04b0 is 1200,
    // Unicode. A name missing from that table gives an empty string.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) {
        return {};
    }
    // The value points into the block, so it is converted to a string of its own here.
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
    // Resource data has no NUL to stop at, so its length comes from SizeofResource. A missing
    // resource gives an empty string, which reportResources turns into false or -1.
    return data != nullptr ? std::string(data, SizeofResource(program, found)) : std::string();
}

Outcome reportResources() {
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::vector<char> block(GetFileVersionInfoSizeW(program, nullptr));
    Json line{{"event", "resources"}};
    // A program without version information has size 0 and so an empty block; the version keys are
    // then left out of the line, while the manifest and icon keys are still written.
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
    // Compares the exact spelling, quotes and single space included, so a manifest that says the
    // same in another layout is reported as false.
    line["manifest_as_invoker"] =
        manifest.find("level=\"asInvoker\" uiAccess=\"false\"") != std::string::npos;
    line["manifest_per_monitor_v2"] = manifest.find(">PerMonitorV2<") != std::string::npos;
    // A group icon directory: reserved, type, then the number of images.
    const std::string icons = resourceText(RT_GROUP_ICON, 101);
    // The count is the little-endian word at bytes 4 and 5, so 06 00 means 6 images. Anything
    // shorter than the 6-byte header gives -1.
    line["icon_images"] =
        icons.size() >= 6 ? static_cast<unsigned char>(icons[4]) | (icons[5] << 8) : -1;
    record(line);
    return Outcome::done;
}

Outcome reportMenu() {
    const HMENU bar = GetMenu(hostWindow());
    Json line{{"event", "menu"}, {"bar", Json::array()}, {"items", Json::array()}};
    wchar_t label[64] = {};
    // For a missing menu the count is -1, so the loop does not run and the array stays empty.
    for (int i = 0; i < GetMenuItemCount(bar); ++i) {
        GetMenuStringW(bar, i, label, 64, MF_BYPOSITION);
        line["bar"].push_back(utf8(label));
    }
    const HMENU file = GetSubMenu(bar, 0);
    for (int i = 0; i < GetMenuItemCount(file); ++i) {
        GetMenuStringW(file, i, label, 64, MF_BYPOSITION);
        line["items"].push_back(Json::array({GetMenuItemID(file, i), utf8(label)}));
    }
    record(line);
    return Outcome::done;
}

Outcome postMenuCommands() {
    // Two menu choices, then item 1001 with the high word 1 that marks an accelerator, then an id
    // outside the two. They are posted and handled after this step has returned, so a script needs
    // a settle step before it reports.
    for (const WPARAM command :
         {MAKEWPARAM(1001, 0), MAKEWPARAM(1002, 0), MAKEWPARAM(1001, 1), MAKEWPARAM(1003, 0)}) {
        PostMessageW(hostWindow(), WM_COMMAND, command, 0);
    }
    return Outcome::done;
}

// Ctrl+N as the keyboard sends it to the focused view.
Outcome pressCtrlN() {
    const HWND view = script().view;
    // Posted messages keep their order, so N goes down and up between the two Ctrl messages.
    PostMessageW(view, WM_KEYDOWN, VK_CONTROL, 0);
    PostMessageW(view, WM_KEYDOWN, 'N', 0);
    PostMessageW(view, WM_KEYUP, 'N', 0);
    PostMessageW(view, WM_KEYUP, VK_CONTROL, 0);
    return Outcome::done;
}

// Lets what was posted be dispatched, and the channel messages it caused be delivered.
Outcome settle() {
    // The first three calls wait and the fourth is done, which gives the message loop at least
    // three turns of the timer.
    return ++script().waitedTicks > 3 ? Outcome::done : Outcome::wait;
}

Outcome reportCommands() {
    record({{"event", "commands"},
            {"offered", StandinOfferedCount(WM_COMMAND)},
            {"menu_calls", script().menuCalls}});
    return Outcome::done;
}

void onMenuCall(EmbedMessengerRef messenger, const char*, const uint8_t* data, size_t size,
                EmbedReplyHandleRef reply, void*) {
    // A call that cannot be decoded is still counted and recorded, so the menu_calls total covers
    // whatever arrived on the channel.
    const auto call = embed::codec::decodeCall(data, size);
    ++script().menuCalls;
    record({{"event", "menu_call"},
            {"method", call ? call->method : "undecodable"},
            {"arguments", call ? call->arguments : Json()}});
    // Answers with zero bytes, the form that not implemented takes in this codec; the caller gets
    // its reply and nothing is claimed about the result.
    script().messengerApi->send_response(messenger, reply, nullptr, 0);
}

void onClipboardReply(const uint8_t* data, size_t size, void*) {
    // Cleared before the reply is looked at, so setHtml can finish whatever kind of reply this is.
    // The script does not advance before then, so the argument is still that of the call.
    script().awaitingReply = false;
    const auto reply = embed::codec::decodeReply(data, size);
    Json line{{"event", "set_html_reply"}, {"case", script().argument}};
    if (!reply) {
        line["kind"] = "undecodable";
    } else if (reply->kind == embed::codec::ReplyKind::success) {
        line["kind"] = "success";
        line["result"] = reply->result;
    } else if (reply->kind == embed::codec::ReplyKind::error) {
        line["kind"] = "error";
        line["code"] = reply->code;
        line["message"] = reply->message ? Json(*reply->message) : Json();
    } else {
        line["kind"] = "not_implemented";
    }
    record(line);
}

// Builds the message for a named case. "held" sends the same bytes as "message"; what differs is
// that a script can hold the clipboard open meanwhile. A name not listed here falls through to the
// byte that does not decode.
embed::codec::Bytes clipboardCall(const std::string& name) {
    using embed::codec::encodeCall;
    const Json message{{"plain", "h\xC3\xA9llo \xF0\x9F\x98\x80"}, {"html", "<b>x</b>\xC3\xA9"}};
    if (name == "message" || name == "held") {
        return encodeCall({"setHtml", message});
    }
    if (name == "empty_html") {
        return encodeCall({"setHtml", {{"plain", "p"}, {"html", ""}}});
    }
    if (name == "empty_plain") {
        return encodeCall({"setHtml", {{"plain", ""}, {"html", "<b>x</b>\xC3\xA9"}}});
    }
    if (name == "plain_only") {
        return encodeCall({"setHtml", {{"plain", "p"}}});
    }
    if (name == "plain_not_utf8") {
        return encodeCall({"setHtml", {{"plain", "\xC3\x28"}, {"html", "h"}}});
    }
    if (name == "wrong_case") {
        return encodeCall({"SetHtml", message});
    }
    return {0xFF}; // does not decode
}

Outcome setHtml() {
    Script& state = script();
    // This function runs once a tick in three phases. The first call finds no reply pending and no
    // ticks, and sends; later calls wait while the reply is pending; the call after the reply sees
    // waitedTicks at 1 and is done. The order of the two checks matters, since both flags are set
    // while waiting.
    if (state.awaitingReply) {
        return Outcome::wait;
    }
    if (state.waitedTicks > 0) {
        return Outcome::done; // the reply came
    }
    const embed::codec::Bytes message = clipboardCall(state.argument);
    state.awaitingReply = true;
    ++state.waitedTicks;
    state.messengerApi->send_with_reply(state.messenger, "orvalis/clipboard", message.data(),
                                        message.size(), onClipboardReply, nullptr);
    return Outcome::wait;
}

std::wstring programFolder() {
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring folder = program;
    // Cuts at the last backslash and drops it, so C:\run\app.exe gives C:\run.
    return folder.substr(0, folder.find_last_of(L'\\'));
}

// clipboard_dump.exe beside the program, into a folder of TAVRINE_STANDIN_DUMP named by the
// argument; the program's loop keeps running meanwhile.
Outcome dumpClipboard() {
    Script& state = script();
    // The process is started on the first call; later calls find the handle set and go straight to
    // the check below.
    if (state.dumpProcess == nullptr) {
        const wchar_t* root = _wgetenv(L"TAVRINE_STANDIN_DUMP");
        // Widens the argument byte by byte, which keeps ASCII names as they are.
        std::wstring folder = std::wstring(root != nullptr ? root : L".") + L"\\" +
                              std::wstring(state.argument.begin(), state.argument.end());
        CreateDirectoryW(folder.c_str(), nullptr);
        // Both paths are quoted because a folder may contain spaces. The string is not const
        // because CreateProcessW may write to its command line.
        std::wstring command =
            L"\"" + programFolder() + L"\\clipboard_dump.exe\" \"" + folder + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process)) {
            // A dump that cannot be started is recorded as exit -1 and the script goes on, so the
            // transcript shows which case failed.
            record({{"event", "clipboard_dump"}, {"case", state.argument}, {"exit", -1}});
            return Outcome::done;
        }
        CloseHandle(process.hThread);
        state.dumpProcess = process.hProcess;
    }
    // A timeout of 0 only asks and does not block, so the UI thread returns to its message loop
    // between looks.
    if (WaitForSingleObject(state.dumpProcess, 0) == WAIT_TIMEOUT) {
        return ++state.waitedTicks > maxWaitTicks ? Outcome::fail : Outcome::wait;
    }
    DWORD exitCode = 0;
    // The exit code has to be read before the handle is closed.
    GetExitCodeProcess(state.dumpProcess, &exitCode);
    CloseHandle(state.dumpProcess);
    // Null again, so that the next dump_clipboard step starts a process of its own.
    state.dumpProcess = nullptr;
    record({{"event", "clipboard_dump"}, {"case", state.argument}, {"exit", exitCode}});
    return Outcome::done;
}

// Another window holds the clipboard open.
Outcome holdClipboard() {
    Script& state = script();
    // A message-only window is enough to hold the clipboard and never appears on screen. The
    // clipboard stays open across the following steps until release_clipboard closes it.
    state.clipboardHolder =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    record({{"event", "clipboard_held"}, {"held", OpenClipboard(state.clipboardHolder) != 0}});
    return Outcome::done;
}

Outcome releaseClipboard() {
    // The clipboard is closed while the window that opened it still exists.
    CloseClipboard();
    DestroyWindow(script().clipboardHolder);
    script().clipboardHolder = nullptr;
    return Outcome::done;
}

double microsecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    // With a frequency of 10,000,000 a second, 25,000 counts are 2,500 microseconds. The
    // multiplication is done in double, so it cannot overflow the 64-bit count.
    return double(now.QuadPart - start.QuadPart) * 1e6 / double(frequency.QuadPart);
}

constexpr int benchRuns = 20;

const std::string& benchFragment() {
    static const std::string html = [] {
        std::string text;
        // Adds whole 52-byte lines until 1 MiB is reached: 20,165 lines, 1,048,580 bytes. Built
        // once and shared by both benchmarks, so they work from the same text.
        while (text.size() < 1024 * 1024) {
            text += "<p>A paragraph with <b>bold</b> and caf\xC3\xA9 text.</p>\n";
        }
        return text;
    }();
    return html;
}

void onBenchReply(const uint8_t* data, size_t size, void*) {
    Script& state = script();
    // The clock is read before decoding, so the time spent on checking the reply is not part of
    // the result.
    const double elapsed = microsecondsSince(state.sentAt);
    state.awaitingReply = false;
    const auto reply = embed::codec::decodeReply(data, size);
    if (!reply || reply->kind != embed::codec::ReplyKind::success) {
        record({{"event", "clipboard_bench_failed"}});
        return;
    }
    state.setHtmlMicroseconds.push_back(elapsed);
}

// A 1 MB setHtml from the call to its reply, one after the other.
Outcome benchSetHtml() {
    Script& state = script();
    if (state.awaitingReply) {
        return Outcome::wait;
    }
    // After n replies there have to be n times. One fewer means that onBenchReply saw a failure,
    // and the benchmark stops there.
    if (static_cast<int>(state.setHtmlMicroseconds.size()) < state.waitedTicks) {
        return Outcome::fail; // a reply was not a success
    }
    if (state.waitedTicks == benchRuns) {
        return Outcome::done;
    }
    // Encoded once, before the clock starts, so encoding is left out of the times.
    static const embed::codec::Bytes message = embed::codec::encodeCall(
        {"setHtml", {{"plain", benchFragment()}, {"html", benchFragment()}}});
    ++state.waitedTicks;
    state.awaitingReply = true;
    // Read as late as possible before the send, to keep the bookkeeping above out of the
    // measurement.
    QueryPerformanceCounter(&state.sentAt);
    state.messengerApi->send_with_reply(state.messenger, "orvalis/clipboard", message.data(),
                                        message.size(), onBenchReply, nullptr);
    return Outcome::wait;
}

HGLOBAL preparedMemory(const void* bytes, std::size_t size) {
    // The clipboard needs movable memory, which has an address only while locked; it is handed
    // over unlocked.
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(memory), bytes, size);
    GlobalUnlock(memory);
    return memory;
}

// The bare clipboard calls over memory prepared beforehand, of the sizes setHtml writes.
Outcome benchBareClipboard() {
    Script& state = script();
    const std::string& html = benchFragment();
    const std::wstring text(html.begin(), html.end());
    const std::string block(html.size() + 170, 'x');
    const UINT format = RegisterClipboardFormatW(L"HTML Format");
    // Emptying the clipboard makes the window that opened it the owner. Opened without a window it
    // would have no owner, and SetClipboardData would then fail.
    const HWND owner =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    for (int run = 0; run < benchRuns; ++run) {
        // New memory for each run, since the system owns a block once SetClipboardData has taken
        // it. It is prepared before the clock starts, so allocating and copying are not timed.
        const HGLOBAL textMemory = preparedMemory(text.c_str(), (text.size() + 1) * 2);
        const HGLOBAL blockMemory = preparedMemory(block.c_str(), block.size() + 1);
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        const bool written = OpenClipboard(owner) && EmptyClipboard() &&
                             SetClipboardData(CF_UNICODETEXT, textMemory) != nullptr &&
                             SetClipboardData(format, blockMemory) != nullptr;
        // Closing is part of the measured time.
        CloseClipboard();
        state.bareMicroseconds.push_back(microsecondsSince(start));
        if (!written) {
            record({{"event", "clipboard_bench_failed"}});
            return Outcome::fail;
        }
    }
    DestroyWindow(owner);
    return Outcome::done;
}

// Takes a copy, so sorting leaves the caller's times in their order. It needs at least one value.
// For 20 values it averages the sorted ones at index 9 and 10.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Outcome reportClipboardBench() {
    // Both benchmark steps have to run before this one, as a median needs times to work on. A
    // ratio of 2 means that setHtml takes twice as long as the bare calls.
    const double setHtml = median(script().setHtmlMicroseconds);
    const double bare = median(script().bareMicroseconds);
    record({{"event", "clipboard_bench"},
            {"runs", benchRuns},
            {"set_html_median_us", setHtml},
            {"bare_median_us", bare},
            {"ratio", setHtml / bare}});
    return Outcome::done;
}

Outcome closeHost() {
    // Posted, so the step returns before the window starts to close.
    PostMessageW(hostWindow(), WM_CLOSE, 0, 0);
    return Outcome::done;
}

// Reached before any step has waited, this makes app_main return 1; reached from the timer, it
// closes the host window.
Outcome failStart() {
    record({{"event", "app_main_fails"}});
    return Outcome::fail;
}

const std::map<std::string, std::function<Outcome()>>& stepsByName() {
    // Names are matched exactly, letter case included. A new step needs an entry here, or runSteps
    // reports it as unknown.
    static const std::map<std::string, std::function<Outcome()>> steps{
        {"report_start", reportStart},
        {"await_shown", awaitShown},
        {"report_window", reportWindow},
        {"report_minimum_size", reportMinimumSize},
        {"report_font_change", reportFontChange},
        {"report_resources", reportResources},
        {"close", closeHost},
        {"fail", failStart},
        {"report_menu", reportMenu},
        {"post_menu_commands", postMenuCommands},
        {"press_ctrl_n", pressCtrlN},
        {"settle", settle},
        {"report_commands", reportCommands},
        {"set_html", setHtml},
        {"dump_clipboard", dumpClipboard},
        {"hold_clipboard", holdClipboard},
        {"release_clipboard", releaseClipboard},
        {"bench_set_html", benchSetHtml},
        {"bench_bare_clipboard", benchBareClipboard},
        {"report_clipboard_bench", reportClipboardBench},
    };
    return steps;
}

void stopTimer() {
    if (script().timer != 0) {
        // A timer without a window is known just by the id SetTimer returned, which is why that id
        // is kept.
        KillTimer(nullptr, script().timer);
        script().timer = 0;
    }
}

// Runs steps until one has to wait or fails, or the script ends.
Outcome runSteps() {
    Script& state = script();
    while (state.next < state.steps.size()) {
        const std::string& step = state.steps[state.next];
        const std::size_t colon = step.find(':');
        // Splits at the first colon: "set_html:empty_html" runs set_html with the argument
        // empty_html. Without a colon the argument is empty, and the name below is the whole line.
        state.argument = colon == std::string::npos ? std::string() : step.substr(colon + 1);
        const auto found = stepsByName().find(step.substr(0, colon));
        if (found == stepsByName().end()) {
            record({{"event", "unknown_step"}, {"step", step}});
            return Outcome::fail;
        }
        const Outcome outcome = found->second();
        if (outcome != Outcome::done) {
            return outcome;
        }
        // Reached just when the step is done. A step that waits keeps its place and its tick
        // count, so the next tick calls it again with the same argument.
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
    // Stopped for a finished script as well as for a failed one; a finished script leaves the
    // window open unless one of its steps closed it.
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
        // Without the variable, or with a file that cannot be read, there are no steps, and
        // app_main returns 0 straight away.
        return steps;
    }
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        // Removes the carriage return of Windows line ends and trailing spaces, which would
        // otherwise become part of the name or argument. Leading spaces stay.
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
    // The state has to be filled before runSteps, because the first steps run inside this call and
    // already use it.
    state.view = static_cast<HWND>(context->root_view);
    state.assetsPath = context->assets_path != nullptr ? context->assets_path : "";
    state.arguments.assign(context->argv, context->argv + context->argc);
    state.messenger = context->messenger;
    state.messengerApi = context->messenger_api;
    // Registered before any step runs, so a menu call that a step causes finds its handler.
    state.messengerApi->set_handler(state.messenger, "orvalis/desktop_menu", onMenuCall, nullptr);
    state.steps = readScript();
    // Steps up to the first wait run here, before the function returns; the rest run from the
    // timer. A failure here is passed on as 1, with no timer started.
    switch (runSteps()) {
    case Outcome::fail:
        return 1;
    case Outcome::wait:
        // With no window given, tick is called when this thread's message loop dispatches the
        // timer message, so the steps stay on the UI thread.
        state.timer = SetTimer(nullptr, 0, tickMilliseconds, tick);
        return 0;
    case Outcome::done:
        return 0;
    }
    return 0;
}
