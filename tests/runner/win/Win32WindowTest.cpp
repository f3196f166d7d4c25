#include "Win32Window.h"
#include "HostWindow.h"

#include <standin_probe.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Asks Windows itself whether the class name is known for this module. cbSize has to be filled in
// before the call.
bool classRegistered() {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    return GetClassInfoExW(GetModuleHandleW(nullptr), runner::Win32Window::className, &info) != 0;
}

// Dispatches what is queued for this thread, as the message loop would, until nothing is left.
void dispatchPending() {
    MSG message;
    // A WM_QUIT in the queue is taken out like other messages and does not end the loop early.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

constexpr runner::WindowPoint origin{40, 40};
constexpr runner::WindowSize size{400, 300};

// Notes each message that reaches the virtual handler and then passes it to the base class, so the
// window behaves as it would without the recording.
class RecordingWindow final : public runner::Win32Window {
public:
    std::vector<UINT> messages;

protected:
    LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
        messages.push_back(message);
        return Win32Window::messageHandler(window, message, wparam, lparam);
    }
};

// A window with a child over its client area.
class WindowWithChild : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window_.create(L"parent", origin, size));
        // Starts at 5,5 with a size of 10 by 10, so a later match with the client area has to come
        // from the window's own layout.
        child_ =
            CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 5, 5, 10, 10,
                            window_.windowHandle(), nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(child_, nullptr);
        window_.setChildContent(child_);
    }

    RECT childInClient() const {
        RECT rect{};
        GetWindowRect(child_, &rect);
        // GetWindowRect gives screen coordinates. The RECT is mapped as two points to make it
        // comparable with clientArea().
        MapWindowPoints(nullptr, window_.windowHandle(), reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    static bool sameRect(const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }

    runner::Win32Window window_;
    HWND child_ = nullptr;
};

// Fills the structure with a marker: it is five POINTs, so 40 / 4 = 10 LONGs of 4321. A field that
// still holds the marker after a message was not written by the handler.
MINMAXINFO untouchedMinMaxInfo() {
    MINMAXINFO info;
    std::vector<LONG> fields(sizeof info / sizeof(LONG), 4321);
    std::memcpy(&info, fields.data(), sizeof info);
    return info;
}

} // namespace

TEST(Win32Window, TheClassGoesOnlyWithTheLastWindowObjectAndComesBackWithTheNextCreate) {
    // Needs a process in which no window object is alive, otherwise the later checks would say
    // nothing about these objects.
    ASSERT_FALSE(classRegistered());
    auto first = std::make_unique<runner::Win32Window>();
    ASSERT_TRUE(first->create(L"first", origin, size));
    EXPECT_TRUE(classRegistered());
    auto second = std::make_unique<runner::Win32Window>();
    ASSERT_TRUE(second->create(L"second", origin, size));

    first.reset();
    EXPECT_TRUE(classRegistered());
    // Destroying the window and destroying the object are separate steps: the first clears the
    // handle, and the registration lasts until the object goes too.
    second->destroy();
    EXPECT_EQ(second->windowHandle(), nullptr);
    EXPECT_TRUE(classRegistered()) << "the object still lives";
    second.reset();
    EXPECT_FALSE(classRegistered());

    auto third = std::make_unique<runner::Win32Window>();
    ASSERT_TRUE(third->create(L"third", origin, size));
    EXPECT_TRUE(classRegistered());
    third.reset();
    EXPECT_FALSE(classRegistered());
}

TEST(Win32Window, ASecondCreateReplacesTheFirstWindow) {
    runner::Win32Window window;
    ASSERT_TRUE(window.create(L"once", origin, size));
    // Kept before the second create, after which windowHandle() returns the new window.
    const HWND first = window.windowHandle();
    ASSERT_TRUE(window.create(L"twice", origin, size));
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(IsWindow(window.windowHandle()));
    EXPECT_NE(window.windowHandle(), first);
}

TEST(Win32Window, IsCreatedHiddenAtTheScaledRectangleAndItsHandlerSeesNothingBeforeCreation) {
    RecordingWindow window;
    ASSERT_TRUE(window.create(L"recorded", origin, size));
    EXPECT_FALSE(IsWindowVisible(window.windowHandle()));
    RECT outer{};
    GetWindowRect(window.windowHandle(), &outer);
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.right - outer.left, 400);
    ASSERT_FALSE(window.messages.empty());
    // The first WM_GETMINMAXINFO comes before WM_NCCREATE and goes to the default procedure.
    EXPECT_NE(window.messages.front(), static_cast<UINT>(WM_GETMINMAXINFO));
    // WM_NCCREATE must not reach the virtual handler either, so an override can count on being
    // called after that message.
    for (UINT message : window.messages) {
        EXPECT_NE(message, static_cast<UINT>(WM_NCCREATE));
    }
    window.show();
    EXPECT_TRUE(IsWindowVisible(window.windowHandle()));
}

TEST(Win32Window, DestroyingTheWindowClearsTheHandleAndPostsQuitOnlyWhenAsked) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit);
        runner::Win32Window window;
        ASSERT_TRUE(window.create(L"closing", origin, size));
        window.setQuitOnClose(quit);
        // Sent rather than posted, so the window is gone when the call returns and no message loop
        // is needed.
        SendMessageW(window.windowHandle(), WM_CLOSE, 0, 0);
        EXPECT_EQ(window.windowHandle(), nullptr);
        MSG message;
        // The filter looks at WM_QUIT alone, and PM_REMOVE takes it off the thread's queue so that
        // it cannot leak into a later test.
        EXPECT_EQ(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0, quit);
    }
}

TEST_F(WindowWithChild, TheChildFillsTheClientAreaWhenSetAndAfterEverySize) {
    EXPECT_TRUE(sameRect(childInClient(), window_.clientArea()));
    // Moves the child out of place first, so the match below is the work of WM_SIZE. The message
    // carries a size of 0 by 0, which means the layout has to come from the real client area and
    // not from the message.
    MoveWindow(child_, 5, 5, 10, 10, FALSE);
    SendMessageW(window_.windowHandle(), WM_SIZE, SIZE_RESTORED, 0);
    EXPECT_TRUE(sameRect(childInClient(), window_.clientArea()));
}

TEST_F(WindowWithChild, ADpiChangeMovesTheWindowToTheSuggestedRectangle) {
    // Runs from 60,70 to 560,450, while the window was created at 40,40 with 400 by 300, so
    // neither position nor size can match by chance.
    RECT suggested{60, 70, 60 + 500, 70 + 380};
    EXPECT_EQ(SendMessageW(window_.windowHandle(), WM_DPICHANGED, MAKEWPARAM(120, 120),
                           reinterpret_cast<LPARAM>(&suggested)),
              0);
    RECT outer{};
    GetWindowRect(window_.windowHandle(), &outer);
    EXPECT_TRUE(sameRect(outer, suggested));
    EXPECT_TRUE(sameRect(childInClient(), window_.clientArea()));
}

TEST_F(WindowWithChild, ActivationGivesTheChildTheFocus) {
    window_.show();
    // Puts the focus on the parent first; without this the child might already have it and the
    // test would prove nothing.
    SetFocus(window_.windowHandle());
    ASSERT_EQ(GetFocus(), window_.windowHandle());
    SendMessageW(window_.windowHandle(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(GetFocus(), child_);
}

// The host window over the stand-in engine and the stand-in application beside this program.
class HostWindowTest : public testing::Test {
protected:
    runner::HostWindow window_{runner::projectInFolder("data")};
};

TEST_F(HostWindowTest, StaysHiddenUntilTheEngineDrewItsFirstFrame) {
    ASSERT_TRUE(window_.create(L"Tavrine", origin, size));
    EXPECT_FALSE(IsWindowVisible(window_.windowHandle()));
    // create() returns before the first frame has been handled. Dispatching the queue delivers it,
    // and that is what shows the window.
    dispatchPending();
    EXPECT_TRUE(IsWindowVisible(window_.windowHandle()));
}

TEST_F(HostWindowTest, TheMinimumTrackSizeIsTheOnlyFieldItSetsAndTheEngineIsNotAsked) {
    ASSERT_TRUE(window_.create(L"Tavrine", origin, size));
    // Creating the window may already have offered messages to the engine, so the test compares
    // with this count instead of zero.
    const int offered = StandinOfferedCount(WM_GETMINMAXINFO);
    MINMAXINFO info = untouchedMinMaxInfo();
    EXPECT_EQ(
        SendMessageW(window_.windowHandle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)),
        0);
    // The minimum depends on the DPI, so it is computed for the window's actual one.
    const runner::WindowSize minimum =
        runner::minimumTrackSize(GetDpiForWindow(window_.windowHandle()));
    EXPECT_EQ(info.ptMinTrackSize.x, minimum.width);
    EXPECT_EQ(info.ptMinTrackSize.y, minimum.height);
    const MINMAXINFO untouched = untouchedMinMaxInfo();
    // The remaining fields are compared with a second marked copy, which shows that the handler
    // left them as they came in.
    EXPECT_EQ(std::memcmp(&info.ptMaxTrackSize, &untouched.ptMaxTrackSize, sizeof(POINT)), 0);
    EXPECT_EQ(std::memcmp(&info.ptMaxSize, &untouched.ptMaxSize, sizeof(POINT)), 0);
    EXPECT_EQ(std::memcmp(&info.ptMaxPosition, &untouched.ptMaxPosition, sizeof(POINT)), 0);
    EXPECT_EQ(StandinOfferedCount(WM_GETMINMAXINFO), offered);
}

TEST_F(HostWindowTest, OtherMessagesAreOfferedToTheEngineAndAFontChangeReloadsItsFonts) {
    ASSERT_TRUE(window_.create(L"Tavrine", origin, size));
    const int offered = StandinOfferedCount(WM_FONTCHANGE);
    const int reloads = StandinFontReloadCount();
    SendMessageW(window_.windowHandle(), WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(StandinOfferedCount(WM_FONTCHANGE), offered + 1);
    EXPECT_EQ(StandinFontReloadCount(), reloads + 1);
}

TEST_F(HostWindowTest, AFrameAfterTheWindowWentShowsNothingAndASecondDestroyDoesNothing) {
    ASSERT_TRUE(window_.create(L"Tavrine", origin, size));
    const HWND handle = window_.windowHandle();
    // Destroyed before the queue is dispatched, so a frame still waiting there is handled when the
    // window no longer exists.
    window_.destroy();
    window_.destroy();
    dispatchPending();
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(window_.windowHandle(), nullptr);
}

TEST_F(HostWindowTest, HasAFileMenuWithTheTwoCommands) {
    ASSERT_TRUE(window_.create(L"Tavrine", origin, size));
    const HMENU bar = GetMenu(window_.windowHandle());
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 1);
    wchar_t label[64] = {};
    GetMenuStringW(bar, 0, label, 64, MF_BYPOSITION);
    EXPECT_STREQ(label, L"File");
    const HMENU file = GetSubMenu(bar, 0);
    ASSERT_EQ(GetMenuItemCount(file), 2);
    // The part after the tab is the shortcut that Windows shows at the right of the item; it
    // belongs to the stored label. The order of the entries is checked along with the ids.
    const struct {
        UINT id;
        const wchar_t* label;
    } items[] = {{1001, L"New Conversation\tCtrl+N"}, {1002, L"Settings...\tCtrl+,"}};
    for (int position = 0; position < 2; ++position) {
        EXPECT_EQ(GetMenuItemID(file, position), items[position].id);
        GetMenuStringW(file, position, label, 64, MF_BYPOSITION);
        EXPECT_STREQ(label, items[position].label);
    }
}

TEST_F(HostWindowTest, MenuCommandsStopAtTheWindowAndOtherCommandsGoOnToTheEngine) {
    ASSERT_TRUE(window_.create(L"Tavrine", origin, size));
    // The low word is the command id and the high word the notification code, which is 0 for a
    // menu choice. The window keeps 1001 and 1002 with code 0; the same id with code 1, or the
    // unknown id 1003, is offered to the engine once.
    const struct {
        WPARAM wparam;
        int offered;
    } cases[] = {{MAKEWPARAM(1001, 0), 0},
                 {MAKEWPARAM(1002, 0), 0},
                 {MAKEWPARAM(1001, 1), 1},
                 {MAKEWPARAM(1003, 0), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wparam);
        const int before = StandinOfferedCount(WM_COMMAND);
        EXPECT_EQ(SendMessageW(window_.windowHandle(), WM_COMMAND, c.wparam, 0), 0);
        EXPECT_EQ(StandinOfferedCount(WM_COMMAND) - before, c.offered);
    }
    window_.destroy();
    // Without the channels nothing is sent and nothing fails.
    window_.sendMenuCommand("newConversation");
    dispatchPending();
}

// As the fixture does: the object goes while its window and engine are alive. Windows tells the
// host window that the engine's view went while the engine is being torn down.
TEST(HostWindow, TheObjectGoingWithItsWindowOffersNothingToAReleasedEngine) {
    const int before = StandinOfferedToReleasedCount();
    {
        runner::HostWindow window(runner::projectInFolder("data"));
        ASSERT_TRUE(window.create(L"Tavrine", origin, size));
        // Lets the engine get past its first frame, so that leaving the scope tears down a window
        // and engine in use.
        dispatchPending();
    }
    EXPECT_EQ(StandinOfferedToReleasedCount(), before);
}

TEST(HostWindow, FailsWithoutAnApplicationLibraryAndShowsNothing) {
    runner::HostWindow window(runner::projectInFolder("no-such-folder"));
    EXPECT_FALSE(window.create(L"Tavrine", origin, size));
    const HWND handle = window.windowHandle();
    // The window exists although create() returned false, so a non-null handle is no sign of
    // success.
    ASSERT_NE(handle, nullptr);
    dispatchPending();
    EXPECT_FALSE(IsWindowVisible(handle));
}
