// A broken invariant stops the fuzzer at once with the input that caused it.
#pragma once

inline void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}
