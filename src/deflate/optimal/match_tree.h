// The near-optimal compressor's match finder: a binary tree of the
// positions in reach, ordered by their bytes, whose walk lists every useful
// match length at each position with its nearest distance.
#pragma once

#include <cstdint>
#include <cstring>

#include "deflate/optimal/parse.h"

namespace sxpak {

// Only optimal.cpp includes this: its hot loop inlines the walk.
namespace {

// Slot p & tree_mask holds position p's children; a slot is reused after
// 32,768 positions, so a candidate must be nearer than that.
constexpr unsigned tree_slots = 32768;
constexpr unsigned tree_mask = tree_slots - 1;
constexpr uint32_t farthest = tree_slots - 1;
constexpr unsigned hash4_bits = 16;
// Each 3-byte bucket keeps only its latest position, so the table is large
// enough that another string rarely holds it: smaller tables lose length-3
// matches, and with them size. An entry holds the position's low 16 bits: an entry older than
// that reads as a nearer position, whose bytes then differ (had they been
// the same, that position would have taken the entry since).
constexpr unsigned hash3_bits = 19;

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline uint32_t hash4(const uint8_t* p) { return (load32(p) * 0x9E3779B1u) >> (32 - hash4_bits); }
inline uint32_t hash3(const uint8_t* p) { return ((load32(p) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - hash3_bits); }

// Equal bytes of a and b from offset len on, up to limit.
inline unsigned extend(const uint8_t* a, const uint8_t* b, unsigned len, unsigned limit) {
    while (len + 8 <= limit) {
        uint64_t x, y;
        memcpy(&x, a + len, 8);
        memcpy(&y, b + len, 8);
        if (x != y) return len + (static_cast<unsigned>(__builtin_ctzll(x ^ y)) >> 3);
        len += 8;
    }
    while (len < limit && a[len] == b[len]) len++;
    return len;
}

// Inserts position p into the tree, whose strings are ordered by their bytes
// up to the end of the data, and when listing (most positions; not those
// inside a long match) lists in found the matches met on the way down: each
// longer than the one before, at the distance of the nearest candidate met
// with it. The path visits the stored strings nearest to p in that order, so
// the longest matches are among them. Returns the number listed.
template <bool listing>
unsigned tree_step(Optimizer& z, const uint8_t* d, uint32_t p, uint32_t end, uint32_t* found) {
    unsigned limit = end - p < max_match ? end - p : max_match;
    if (limit < 4) return 0;
    unsigned n = 0;
    unsigned best = 2;
    uint32_t h3 = hash3(d + p);
    uint32_t back3 = static_cast<uint16_t>(p - z.heads3[h3]);
    uint32_t c3 = back3 != 0 && back3 < p ? p - back3 : 0;
    z.heads3[h3] = static_cast<uint16_t>(p);
    if (listing && c3 != 0 && p - c3 <= farthest && memcmp(d + c3, d + p, 3) == 0) {
        best = 3;
        found[n++] = match_entry(3, p - c3);
    }
    uint32_t h4 = hash4(d + p);
    uint32_t c = z.heads4[h4];
    z.heads4[h4] = p;
    if (limit > 4) {
        // The next position's heads, fetched while this one walks its tree.
        __builtin_prefetch(&z.heads4[hash4(d + p + 1)]);
        __builtin_prefetch(&z.heads3[hash3(d + p + 1)]);
    }
    uint32_t* smaller = &z.tree[2 * (p & tree_mask)];
    uint32_t* larger = smaller + 1;
    unsigned smaller_len = 0, larger_len = 0;
    unsigned depth = z.effort.tree_depth;
    // Below nearest lie position 0, which means none, and the positions
    // too far back.
    const uint32_t nearest = p > farthest ? p - farthest : 1;
    const unsigned stop = limit < z.effort.nice_len ? limit : z.effort.nice_len;
    for (;;) {
        if (c < nearest || depth-- == 0) {
            *smaller = *larger = 0;
            return n;
        }
        uint32_t* node = &z.tree[2 * (c & tree_mask)];
        unsigned len = extend(d + c, d + p, smaller_len < larger_len ? smaller_len : larger_len, limit);
        if (listing && len > best) {
            best = len;
            found[n++] = match_entry(len, p - c);
        }
        if (len >= stop) {
            // c's string equals p's as far as the tree looks: p takes its place.
            *smaller = node[0];
            *larger = node[1];
            return n;
        }
        if (d[c + len] < d[p + len]) {
            *smaller = c;
            smaller = &node[1];
            smaller_len = len;
            c = node[1];
        } else {
            *larger = c;
            larger = &node[0];
            larger_len = len;
            c = node[0];
        }
    }
}

}  // namespace

}  // namespace sxpak
