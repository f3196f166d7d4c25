// Strict UTF-8 at the byte level, for the hot readers that cannot afford a decoder object.
#pragma once

namespace utf8 {

// The length (2 to 4) of the well-formed multi-byte sequence at p, or 0 when the bytes from p
// to end are not one (overlong forms, surrogates and values past U+10FFFF included).
inline int sequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) {
            low = 0xA0;
        } else if (c == 0xED) {
            high = 0x9F;
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) {
            low = 0x90;
        } else if (c == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (int i = 2; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

} // namespace utf8
