// The clipboard calls of Windows, owned by one window while it is open.
#pragma once

#include "ClipboardWrite.h"

#include <windows.h>

namespace runner {

class Win32Clipboard final : public ClipboardApi {
public:
    explicit Win32Clipboard(HWND owner)
        : owner_(owner) {}

    unsigned registerHtmlFormat() override;
    Memory allocate(std::size_t bytes) override;
    void* lock(Memory memory) override;
    void unlock(Memory memory) override;
    void release(Memory memory) override;
    bool open() override;
    void empty() override;
    bool setData(unsigned format, Memory memory) override;
    void close() override;
    int measureUtf16(std::string_view utf8) override;
    void convertToUtf16(std::string_view utf8, char16_t* into, int units) override;

private:
    HWND owner_;
};

} // namespace runner
