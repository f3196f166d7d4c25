/*
 * Writes content through the clipboard class and reads the raw bytes back with plain Win32 calls,
 * so the class is not checked by its own reading. The fixture supplies a real window as clipboard
 * owner. Besides the round trip, the tests require that a refused write leaves the earlier content
 * in place.
 */
#include "Win32Clipboard.h"
#include "HtmlClipboard.h"
#include "Win32Window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The bytes of one format on the clipboard; absent when it holds none.
std::optional<std::string> clipboardBytes(UINT format) {
    if (!OpenClipboard(nullptr)) {
        return std::nullopt;
    }
    std::optional<std::string> bytes;
    if (const HANDLE data = GetClipboardData(format)) {
        const auto* start = static_cast<const char*>(GlobalLock(data));
        // Copied while the memory is locked and the clipboard open, since the handle belongs to
        // the clipboard. GlobalSize may exceed the size asked for at allocation, which is why
        // callers compare a prefix.
        bytes = std::string(start, GlobalSize(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return bytes;
}

// Includes the terminating null: "before" gives (6 + 1) * 2 = 14 bytes and "kept" gives (4 + 1) *
// 2 = 10, the prefix lengths used below.
std::string utf16Bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()),
                       (text.size() + 1) * sizeof(wchar_t));
}

class Win32ClipboardTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(owner_.create(L"owner", {40, 40}, {300, 200})); }

    runner::Win32Window owner_;
};

} // namespace

TEST_F(Win32ClipboardTest, TheTextAndTheExactBlockReadBack) {
    const struct {
        runner::ClipboardContent content;
        std::wstring text;
    } cases[] = {
        {{"h\xC3\xA9llo \xF0\x9F\x98\x80", "<b>x</b>\xC3\xA9"}, L"h\u00e9llo \U0001F600"},
        {{"", "<p>a</p>"}, L""},
        {{"plain", ""}, L"plain"},
    };
    const UINT htmlFormat = RegisterClipboardFormatW(L"HTML Format");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.plain);
        runner::Win32Clipboard clipboard(owner_.windowHandle());
        ASSERT_TRUE(runner::writeClipboard(clipboard, c.content));
        const std::optional<std::string> text = clipboardBytes(CF_UNICODETEXT);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->substr(0, (c.text.size() + 1) * sizeof(wchar_t)), utf16Bytes(c.text));
        const std::optional<std::string> html = clipboardBytes(htmlFormat);
        ASSERT_TRUE(html);
        const std::string block = *runner::buildHtmlBlock(c.content.html) + '\0';
        EXPECT_EQ(html->substr(0, block.size()), block);
        // The block grows by bytes, not characters: the first case has 10 bytes of HTML and gives
        // 180, the empty one gives 170. The NUL added above is counted.
        EXPECT_EQ(block.size(), 170 + c.content.html.size());
    }
}

TEST_F(Win32ClipboardTest, ABusyClipboardFailsAtOnceAndKeepsWhatItHeld) {
    runner::Win32Clipboard clipboard(owner_.windowHandle());
    ASSERT_TRUE(runner::writeClipboard(clipboard, {"before", "<i>before</i>"}));
    runner::Win32Window holder;
    ASSERT_TRUE(holder.create(L"holder", {60, 60}, {300, 200}));
    // While one window has the clipboard open, opening it for a different window fails, even on
    // the same thread.
    ASSERT_TRUE(OpenClipboard(holder.windowHandle()));
    EXPECT_FALSE(runner::writeClipboard(clipboard, {"after", "<i>after</i>"}));
    CloseClipboard();
    EXPECT_EQ(clipboardBytes(CF_UNICODETEXT)->substr(0, 14), utf16Bytes(L"before"));
}

TEST_F(Win32ClipboardTest, TextThatIsNotUtf8LeavesTheClipboardAsItWas) {
    runner::Win32Clipboard clipboard(owner_.windowHandle());
    ASSERT_TRUE(runner::writeClipboard(clipboard, {"kept", "<i>kept</i>"}));
    // 0xC3 starts a two-byte sequence and 0x28 cannot continue it. The HTML is valid, yet the
    // write as a whole is refused.
    EXPECT_FALSE(runner::writeClipboard(clipboard, {"\xC3\x28", "<i>new</i>"}));
    EXPECT_EQ(clipboardBytes(CF_UNICODETEXT)->substr(0, 10), utf16Bytes(L"kept"));
}
