/*
 * Prepares the text and the HTML block in movable memory before it opens the clipboard, so a
 * failed conversion or allocation leaves the old content in place. Once open, the clipboard is
 * emptied, given the text, then the block, and closed on every path. Ownership moves one block at
 * a time: what the clipboard has accepted is no longer released here.
 */
#include "ClipboardWrite.h"

#include "HtmlClipboard.h"

#include <cstring>
#include <optional>
#include <string>

namespace runner {

namespace {

using Memory = ClipboardApi::Memory;

// Null when the text is not valid UTF-8 or no memory could be had. An empty text gives one
// NUL unit.
Memory textMemory(ClipboardApi& api, std::string_view plain) {
    int units = 0;
    // An empty text skips the measuring, because a count below 1 would be taken for invalid UTF-8.
    if (!plain.empty()) {
        units = api.measureUtf16(plain);
        if (units < 1) {
            return nullptr;
        }
    }
    // One unit more than measured, for the NUL: "hé" is three UTF-8 bytes but two units, so (2 +
    // 1) * 2 = 6 bytes are allocated.
    const Memory memory = api.allocate((static_cast<std::size_t>(units) + 1) * sizeof(char16_t));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* text = static_cast<char16_t*>(api.lock(memory));
    if (text == nullptr) {
        api.release(memory);
        return nullptr;
    }
    if (units > 0) {
        api.convertToUtf16(plain, text, units);
    }
    text[units] = u'\0';
    api.unlock(memory);
    return memory;
}

// The caller has already appended the NUL to the bytes, so the size is at least 1.
Memory copiedMemory(ClipboardApi& api, const std::string& bytes) {
    const Memory memory = api.allocate(bytes.size());
    if (memory == nullptr) {
        return nullptr;
    }
    void* into = api.lock(memory);
    if (into == nullptr) {
        api.release(memory);
        return nullptr;
    }
    std::memcpy(into, bytes.data(), bytes.size());
    api.unlock(memory);
    return memory;
}

// Nulls are skipped, so it also serves when only one of the two allocations worked.
void releaseEach(ClipboardApi& api, Memory first, Memory second) {
    for (const Memory memory : {first, second}) {
        if (memory != nullptr) {
            api.release(memory);
        }
    }
}

} // namespace

bool writeClipboard(ClipboardApi& api, const ClipboardContent& content) {
    const unsigned htmlFormat = api.registerHtmlFormat();
    if (htmlFormat == 0) {
        return false;
    }
    std::optional<std::string> block = buildHtmlBlock(content.html);
    if (!block) {
        return false;
    }
    block->push_back('\0');
    const Memory text = textMemory(api, content.plain);
    const Memory html = copiedMemory(api, *block);
    if (text == nullptr || html == nullptr) {
        releaseEach(api, text, html);
        return false;
    }
    if (!api.open()) {
        releaseEach(api, text, html);
        return false;
    }
    api.empty();
    // A refused text leaves both blocks with this function, so both are released.
    if (!api.setData(ClipboardApi::unicodeTextFormat, text)) {
        releaseEach(api, text, html);
        api.close();
        return false;
    }
    // The text belongs to the clipboard by now; releasing it too would free memory the clipboard
    // still uses.
    if (!api.setData(htmlFormat, html)) {
        api.release(html);
        api.close();
        return false;
    }
    api.close();
    return true;
}

} // namespace runner
