/*
 * Converts UTF-16 with two calls of one Windows function, the first to measure and the second to
 * fill, and passes each split command line argument through that conversion.
 */
#include "Utf8.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

namespace runner {

std::string utf8FromUtf16(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    // The explicit length keeps the terminator out of the result.
    const int units = static_cast<int>(wcsnlen(text, maxConvertedUnits));
    const int measured = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0,
                                             nullptr, nullptr);
    // Zero units also end here, as the call refuses a length of 0.
    if (measured <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(measured), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, result.data(), measured,
                            nullptr, nullptr) == 0) {
        return {};
    }
    return result;
}

std::vector<std::string> commandLineArguments(const wchar_t* commandLine) {
    int count = 0;
    wchar_t** split = CommandLineToArgvW(commandLine, &count);
    if (split == nullptr) {
        return {};
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(utf8FromUtf16(split[i]));
    }
    // The array and its strings are one block, so this single call frees both.
    LocalFree(split);
    return arguments;
}

} // namespace runner
