// Keeps the memory a benchmark frees in the process. By default the allocator hands freed memory
// at the top of the main thread's heap (and every large block) back to the system, so a side that
// allocates on the main thread pays page faults for the same memory on every iteration, which a
// side allocating on another thread's heap does not; the figures would compare heaps, not work.
#pragma once

#include <malloc.h>

inline void keepFreedMemory() {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}
