// Reads the clipboard from a process of its own, as another program would: writes the Unicode
// text and the "HTML Format" block, each up to and with its NUL, into the folder it is given.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

bool writeFile(const std::wstring& path, const void* data, std::size_t size) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// Only within the memory's own size, so a block without its NUL cannot be overread.
bool dump(UINT format, std::size_t unit, const std::wstring& path) {
    const HANDLE data = GetClipboardData(format);
    if (data == nullptr) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(data));
    const std::size_t size = GlobalSize(data);
    std::size_t length = 0;
    while (length + unit <= size && std::memcmp(bytes + length, "\0\0", unit) != 0) {
        length += unit;
    }
    const bool written = length + unit <= size && writeFile(path, bytes, length + unit);
    GlobalUnlock(data);
    return written;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 || !OpenClipboard(nullptr)) {
        return 2;
    }
    const std::wstring folder = argv[1];
    const bool text = dump(CF_UNICODETEXT, 2, folder + L"\\text.bin");
    const bool html = dump(RegisterClipboardFormatW(L"HTML Format"), 1, folder + L"\\html.bin");
    CloseClipboard();
    return text && html ? 0 : 1;
}
