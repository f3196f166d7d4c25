/*
 * Checks the HTML clipboard block down to the byte, and after it which menu commands turn into a
 * method name. The block is a 97-byte header, 36 bytes of opening markup, the fragment and 36
 * bytes of closing markup, so the expected offsets follow from the fragment's length. The upper
 * limit is tested through the size check alone, which needs no fragment of a hundred million
 * bytes.
 */
#include "HtmlClipboard.h"
#include "MenuCommand.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The eight digits after the label's first occurrence.
std::string digitsAfter(const std::string& block, const std::string& label) {
    // A missing label gives an empty string, on which std::stoul throws and so fails the test.
    const std::size_t at = block.find(label);
    return at == std::string::npos ? std::string() : block.substr(at + label.size(), 8);
}

} // namespace

// The bold fragment has 12 bytes, so it ends at 133 + 12 = 145 and the whole block at 145 + 36 =
// 181. Bytes count, not characters: seven letters and é make 9.
TEST(HtmlClipboard, TheOffsetsCountTheFragmentsBytes) {
    const struct {
        std::string html;
        std::size_t endHtml;
        std::size_t endFragment;
    } cases[] = {
        {"", 169, 133},
        {"<b>bold</b>!", 181, 145},
        {"abcdefg\xC3\xA9", 178, 142},
        // A label inside the fragment is not where the offsets go.
        {"EndHTML:12345678", 185, 149},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        const std::optional<std::string> block = runner::buildHtmlBlock(c.html);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->size(), c.endHtml);
        EXPECT_EQ(digitsAfter(*block, "StartHTML:"), "00000097");
        EXPECT_EQ(std::stoul(digitsAfter(*block, "EndHTML:")), c.endHtml);
        EXPECT_EQ(digitsAfter(*block, "StartFragment:"), "00000133");
        EXPECT_EQ(std::stoul(digitsAfter(*block, "EndFragment:")), c.endFragment);
        EXPECT_EQ(block->substr(133, c.html.size()), c.html);
    }
}

TEST(HtmlClipboard, TheBlockIsTheHeaderTheMarkersAndTheFragmentUnchanged) {
    // The byte FF cannot occur in UTF-8, which shows that the fragment is copied without being
    // decoded.
    const std::string fragment = "<b>x</b>\xFF";
    const std::optional<std::string> block = runner::buildHtmlBlock(fragment);
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, "Version:0.9\r\n"
                      "StartHTML:00000097\r\n"
                      "EndHTML:00000178\r\n"
                      "StartFragment:00000133\r\n"
                      "EndFragment:00000142\r\n"
                      "<html>\r\n<body>\r\n<!--StartFragment-->" +
                          fragment + "<!--EndFragment-->\r\n</body>\r\n</html>");
}

TEST(HtmlClipboard, TheBlockHasRoomForTheNulTheClipboardDataAdds) {
    const std::optional<std::string> block = runner::buildHtmlBlock(std::string(100000, 'x'));
    ASSERT_TRUE(block);
    // Spare capacity lets the NUL be appended without moving the 100,169 bytes to new storage.
    EXPECT_GT(block->capacity(), block->size());
}

// 99,999,830 + 169 = 99,999,999 still has eight digits, and one more byte does not. For the
// largest size_t the sum would wrap around to 168, so the check must not rely on that addition.
TEST(HtmlClipboard, AFragmentWhoseEndWouldNeedNineDigitsIsRefused) {
    EXPECT_TRUE(runner::htmlBlockFits(0));
    EXPECT_TRUE(runner::htmlBlockFits(99'999'830));
    EXPECT_FALSE(runner::htmlBlockFits(99'999'831));
    EXPECT_FALSE(runner::htmlBlockFits(static_cast<std::size_t>(-1)));
}

TEST(HtmlClipboard, AnOffsetReplacesTheEightCharactersAfterTheFirstLabel) {
    std::string block = "A:00000000 A:00000000";
    runner::writeOffset(block, "A:", 42);
    EXPECT_EQ(block, "A:00000042 A:00000000");
    runner::writeOffset(block, "A:", 99'999'999);
    EXPECT_EQ(block, "A:99999999 A:00000000");
    runner::writeOffset(block, "B:", 1);
    EXPECT_EQ(block, "A:99999999 A:00000000");
}

// The whole value has to match, not just its low word: (1 << 16) | 1001 is 66537, which carries
// item 1001 but gives no method.
TEST(MenuCommand, OnlyTheTwoItemsChosenFromTheMenuSendAMethod) {
    const struct {
        std::uintptr_t wparam;
        std::optional<std::string_view> method;
    } cases[] = {
        {1001, "newConversation"},
        {1002, "settings"},
        {(1u << 16) | 1001, std::nullopt}, // an accelerator
        {1003, std::nullopt},
        {0, std::nullopt},
        {(0x300u << 16) | 1002, std::nullopt}, // a control's notification
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wparam);
        EXPECT_EQ(runner::menuCommandMethod(c.wparam), c.method);
    }
}
