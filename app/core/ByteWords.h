// Eight bytes at a time, for the hot readers: questions about a word of bytes answered without
// a loop over its bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace byteWords {

inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t highs = 0x8080808080808080ULL;

// The eight bytes from p, in memory order.
inline std::uint64_t load(const void* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Whether any byte of the word is zero (exact as a yes/no answer).
constexpr bool hasZero(std::uint64_t word) {
    return ((word - ones) & ~word & highs) != 0;
}

constexpr bool hasByte(std::uint64_t word, unsigned char byte) {
    return hasZero(word ^ (ones * byte));
}

constexpr bool hasNonAscii(std::uint64_t word) {
    return (word & highs) != 0;
}

// Whether any byte ends or interrupts a plain run of JSON string characters: a quote, a
// backslash, a control character or a non-ASCII byte.
constexpr bool hasStringSpecial(std::uint64_t word) {
    return ((word | (word - ones * 0x20)) & highs) != 0 || hasByte(word, '"') ||
           hasByte(word, '\\');
}

} // namespace byteWords
