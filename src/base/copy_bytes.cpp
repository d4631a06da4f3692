#include "base/copy_bytes.h"

#include <cstdint>

// Built with -fno-builtin -fno-tree-loop-distribute-patterns
// (src/CMakeLists.txt): the compiler must not turn these loops back into
// calls of the memcpy they implement.

namespace sxpak {

namespace {

struct Chunk {
    std::uint64_t low, high;
};

inline Chunk load16(const unsigned char* p) {
    Chunk c;
    __builtin_memcpy(&c, p, 16);
    return c;
}

inline void store16(unsigned char* p, Chunk c) { __builtin_memcpy(p, &c, 16); }

}  // namespace

void* copy_bytes(void* destination, const void* source, std::size_t n) {
    unsigned char* d = static_cast<unsigned char*>(destination);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    // Up to 32 bytes: every load before the first store, so any overlap is right.
    if (n <= 16) {
        if (n >= 8) {
            std::uint64_t a, b;
            __builtin_memcpy(&a, s, 8);
            __builtin_memcpy(&b, s + n - 8, 8);
            __builtin_memcpy(d, &a, 8);
            __builtin_memcpy(d + n - 8, &b, 8);
        } else if (n >= 4) {
            std::uint32_t a, b;
            __builtin_memcpy(&a, s, 4);
            __builtin_memcpy(&b, s + n - 4, 4);
            __builtin_memcpy(d, &a, 4);
            __builtin_memcpy(d + n - 4, &b, 4);
        } else if (n > 0) {
            unsigned char a = s[0], b = s[n / 2], c = s[n - 1];
            d[0] = a;
            d[n / 2] = b;
            d[n - 1] = c;
        }
        return destination;
    }
    if (n <= 32) {
        Chunk a = load16(s), b = load16(s + n - 16);
        store16(d, a);
        store16(d + n - 16, b);
        return destination;
    }
    std::uintptr_t to = reinterpret_cast<std::uintptr_t>(d);
    std::uintptr_t from = reinterpret_cast<std::uintptr_t>(s);
    if (to <= from || to - from >= n) {
        // Forward: each step reads bytes no earlier step has written. The last
        // sixteen are read first and written last.
        Chunk last = load16(s + n - 16);
        unsigned char* end = d + n - 16;
        while (d < end) {
            store16(d, load16(s));
            d += 16;
            s += 16;
        }
        store16(end, last);
    } else {
        // The destination overlaps the source from above: backward.
        Chunk first = load16(s);
        unsigned char* p = d + n;
        const unsigned char* q = s + n;
        while (p - d > 16) {
            p -= 16;
            q -= 16;
            store16(p, load16(q));
        }
        store16(d, first);
    }
    return destination;
}

}  // namespace sxpak

#if defined(SXPAK_OWN_MEMCPY)
extern "C" void* memmove(void* destination, const void* source, std::size_t n) {
    return sxpak::copy_bytes(destination, source, n);
}
extern "C" void* memcpy(void* __restrict destination, const void* __restrict source, std::size_t n) {
    return sxpak::copy_bytes(destination, source, n);
}
#endif
