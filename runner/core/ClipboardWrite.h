// Puts a message on the clipboard as Unicode text and as an "HTML Format" block, in the order
// the system's clipboard calls need, over an interface so that every failure is tested.
#pragma once

#include "ClipboardArguments.h"

#include <cstddef>
#include <string_view>

namespace runner {

// The system's clipboard and movable memory calls, with its UTF-8 to UTF-16 conversion.
class ClipboardApi {
public:
    using Memory = void*; // a movable memory block; null when none
    static constexpr unsigned unicodeTextFormat = 13;

    virtual ~ClipboardApi() = default;
    // The format's number; 0 when it could not be registered.
    virtual unsigned registerHtmlFormat() = 0;
    virtual Memory allocate(std::size_t bytes) = 0;
    virtual void* lock(Memory memory) = 0;
    virtual void unlock(Memory memory) = 0;
    virtual void release(Memory memory) = 0;
    // Opens the clipboard for the window that owns it.
    virtual bool open() = 0;
    virtual void empty() = 0;
    // On success the memory belongs to the clipboard.
    virtual bool setData(unsigned format, Memory memory) = 0;
    virtual void close() = 0;
    // UTF-16 units of valid UTF-8; below 1 when it is not valid.
    virtual int measureUtf16(std::string_view utf8) = 0;
    virtual void convertToUtf16(std::string_view utf8, char16_t* into, int units) = 0;
};

// False when anything failed. The clipboard is then untouched, except when the text was
// refused (left empty) or the block was refused (left with the text alone).
bool writeClipboard(ClipboardApi& api, const ClipboardContent& content);

} // namespace runner
