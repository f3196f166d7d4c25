// The "HTML Format" clipboard block: a header of byte offsets, then the fragment between the
// start and end markers. Offsets are eight decimal digits, which bounds the fragment's size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

inline constexpr std::size_t htmlHeaderLength = 97;

// Whether a fragment of this many bytes gives offsets of at most eight digits.
bool htmlBlockFits(std::size_t fragmentBytes);

// The block without its terminating NUL; absent when the fragment does not fit. The fragment's
// bytes are copied unchanged.
std::optional<std::string> buildHtmlBlock(std::string_view html);

// Writes the value, zero-padded to eight digits, over the eight characters after the first
// occurrence of the label. The value must have at most eight digits.
void writeOffset(std::string& block, std::string_view label, std::size_t value);

} // namespace runner
