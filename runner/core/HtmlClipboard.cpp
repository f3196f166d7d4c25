/*
 * Builds the block from a header template whose offsets are zeros, then overwrites them in place.
 * Each offset has a fixed width, so the header's length does not depend on the values and they can
 * all be computed up front. The size check comes first and keeps them within that width.
 */
#include "HtmlClipboard.h"

#include <cstdio>

namespace runner {

namespace {

constexpr std::string_view headerTemplate = "Version:0.9\r\n"
                                            "StartHTML:00000000\r\n"
                                            "EndHTML:00000000\r\n"
                                            "StartFragment:00000000\r\n"
                                            "EndFragment:00000000\r\n";
constexpr std::string_view prefix = "<html>\r\n<body>\r\n<!--StartFragment-->";
constexpr std::string_view suffix = "<!--EndFragment-->\r\n</body>\r\n</html>";
constexpr std::size_t offsetDigits = 8;
constexpr std::size_t largestOffset = 99'999'999;

// The offsets are computed from htmlHeaderLength, so a changed template must fail to compile
// rather than shift them.
static_assert(headerTemplate.size() == htmlHeaderLength);

} // namespace

bool htmlBlockFits(std::size_t fragmentBytes) {
    const std::size_t fixed = htmlHeaderLength + prefix.size() + suffix.size();
    // The fixed parts take 97 + 36 + 36 = 169 bytes, so the largest fragment is 99,999,830 bytes.
    // Subtracting from the limit, not adding to the argument, keeps a huge size from wrapping
    // around.
    return fragmentBytes <= largestOffset - fixed;
}

std::optional<std::string> buildHtmlBlock(std::string_view html) {
    if (!htmlBlockFits(html.size())) {
        return std::nullopt;
    }
    // For the nine bytes of <b>hi</b> the fragment starts at 97 + 36 = 133 and ends at 142, and
    // EndHTML is 142 + 36 = 178. The NUL added later is not counted.
    const std::size_t startFragment = htmlHeaderLength + prefix.size();
    const std::size_t endFragment = startFragment + html.size();
    std::string block;
    // With room for the NUL the clipboard data adds, so that appending it copies nothing.
    block.reserve(endFragment + suffix.size() + 1);
    block.append(headerTemplate);
    // The offsets go in before the fragment, so that a label inside it cannot be hit.
    writeOffset(block, "StartHTML:", htmlHeaderLength);
    writeOffset(block, "EndHTML:", endFragment + suffix.size());
    writeOffset(block, "StartFragment:", startFragment);
    writeOffset(block, "EndFragment:", endFragment);
    block.append(prefix);
    block.append(html);
    block.append(suffix);
    return block;
}

void writeOffset(std::string& block, std::string_view label, std::size_t value) {
    const std::size_t at = block.find(label);
    // A missing label, or one with too little room after it, leaves the block unchanged.
    if (at == std::string::npos || at + label.size() + offsetDigits > block.size()) {
        return;
    }
    char digits[offsetDigits + 2];
    std::snprintf(digits, sizeof digits, "%08zu", value);
    // Eight characters replace eight, so nothing behind them moves, and the NUL from snprintf is
    // not copied.
    block.replace(at + label.size(), offsetDigits, digits, offsetDigits);
}

} // namespace runner
