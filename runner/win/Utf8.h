// Text from Windows (UTF-16) in the UTF-8 that the engine and the application take.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace runner {

// Longer texts are converted only up to this many units.
inline constexpr std::size_t maxConvertedUnits = 32767;

// Empty for a null pointer and for text that is not valid UTF-16 (an unpaired surrogate).
std::string utf8FromUtf16(const wchar_t* text);

// The arguments after the program's own name, split as Windows splits a command line; an
// argument that cannot be converted is kept as an empty string.
std::vector<std::string> commandLineArguments(const wchar_t* commandLine);

} // namespace runner
