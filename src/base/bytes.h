// Little-endian fields and words: gzip headers and trailers store their
// numbers so, and DEFLATE packs its bits from the least significant end.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace sxpak {

// Every target this program is built for (x86-64, aarch64) is little-endian;
// a big-endian build would be code no test has run, so there is none.
static_assert(std::endian::native == std::endian::little, "sxpak is built for little-endian machines only");

inline uint32_t load_le32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t load_le64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace sxpak
