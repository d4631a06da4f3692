// The length and distance symbols of match lengths and distances, looked up
// rather than searched for: both compressors send matches through them.
#pragma once

#include <array>
#include <cstdint>

#include "base/deflate_tables.h"

namespace sxpak {

// Length and distance code lookup. The distance table has two halves: the
// codes of distances 1..256 directly, the rest by distance-1 >> 7.
struct CodeLookup {
    std::array<uint8_t, 256> len_symbol_of;  // by match length - 3
    std::array<uint8_t, 256> len_extra_of;   // its extra-bits value, by match length - 3
    std::array<uint16_t, 29> len_base;
    std::array<uint8_t, 512> dist_symbol_of;
    std::array<uint16_t, 30> dist_base;
};

constexpr CodeLookup make_code_lookup() {
    CodeLookup t{};
    unsigned length = 0;
    for (unsigned c = 0; c < 28; c++) {
        t.len_base[c] = static_cast<uint16_t>(length);
        for (unsigned k = 0; k < (1u << len_extra_bits[c]); k++) t.len_symbol_of[length++] = static_cast<uint8_t>(c);
    }
    // 258 is sent as code 28 without extra bits, not as code 27 with 31.
    t.len_symbol_of[255] = 28;
    for (unsigned lc = 0; lc < 255; lc++)
        t.len_extra_of[lc] = static_cast<uint8_t>(lc - t.len_base[t.len_symbol_of[lc]]);
    t.len_extra_of[255] = 0;
    unsigned dist = 0;
    for (unsigned c = 0; c < 16; c++) {
        t.dist_base[c] = static_cast<uint16_t>(dist);
        for (unsigned k = 0; k < (1u << dist_extra_bits[c]); k++) t.dist_symbol_of[dist++] = static_cast<uint8_t>(c);
    }
    dist >>= 7;
    for (unsigned c = 16; c < 30; c++) {
        t.dist_base[c] = static_cast<uint16_t>(dist << 7);
        for (unsigned k = 0; k < (1u << (dist_extra_bits[c] - 7)); k++)
            t.dist_symbol_of[256 + dist++] = static_cast<uint8_t>(c);
    }
    return t;
}

inline constexpr CodeLookup code_lookup = make_code_lookup();

constexpr bool lookup_matches_the_bases() {
    for (unsigned c = 0; c < 29; c++)
        if (code_lookup.len_base[c] + 3u != length_base[c] && c != 28) return false;
    for (unsigned c = 0; c < 30; c++)
        if (code_lookup.dist_base[c] + 1u != distance_base[c]) return false;
    return true;
}
static_assert(lookup_matches_the_bases());

// Distance code of d = distance - 1 (0..32767).
constexpr unsigned dist_code(unsigned d) {
    return d < 256 ? code_lookup.dist_symbol_of[d] : code_lookup.dist_symbol_of[256 + (d >> 7)];
}

}  // namespace sxpak
