/*
 * Forwards each clipboard step to Windows and keeps only the owner window. Order matters: memory
 * is locked to be written and unlocked again, and data is set between open and close.
 */
#include "Win32Clipboard.h"

#include <climits>

namespace runner {

unsigned Win32Clipboard::registerHtmlFormat() {
    return RegisterClipboardFormatW(L"HTML Format");
}

ClipboardApi::Memory Win32Clipboard::allocate(std::size_t bytes) {
    // The clipboard takes movable memory, which has no usable address until it is locked.
    return GlobalAlloc(GMEM_MOVEABLE, bytes);
}

void* Win32Clipboard::lock(Memory memory) {
    return GlobalLock(memory);
}

void Win32Clipboard::unlock(Memory memory) {
    GlobalUnlock(memory);
}

void Win32Clipboard::release(Memory memory) {
    GlobalFree(memory);
}

bool Win32Clipboard::open() {
    return OpenClipboard(owner_) != 0;
}

void Win32Clipboard::empty() {
    EmptyClipboard();
}

bool Win32Clipboard::setData(unsigned format, Memory memory) {
    // On success the system owns the memory; release is only for a block it did not take.
    return SetClipboardData(format, memory) != nullptr;
}

void Win32Clipboard::close() {
    CloseClipboard();
}

// Measured by its byte length, so a text holding U+0000 is neither cut short nor refused.
int Win32Clipboard::measureUtf16(std::string_view utf8) {
    // The length is passed as an int. The 0 is also what invalid UTF-8 gives.
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
        return 0;
    }
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                               static_cast<int>(utf8.size()), nullptr, 0);
}

void Win32Clipboard::convertToUtf16(std::string_view utf8, char16_t* into, int units) {
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        reinterpret_cast<wchar_t*>(into), units);
}

} // namespace runner
