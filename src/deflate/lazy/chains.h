// The hash chains and the skip chains of the match finder: entering a
// position, and bringing the skip chains up to the search position. Inline,
// because the parse enters every position it passes.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "deflate/lazy/lazy_compressor.h"

namespace sxpak {

template <typename T>
inline T load_word(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The keys of the skip chains: the first 3, 4, 6, 8 or 16 bytes at a position.
struct TriKey {
    static constexpr unsigned bytes = 3;
    uint32_t v;
    static TriKey at(const uint8_t* p) { return {load_le32(p) & 0xFFFFFFu}; }
    bool operator==(const TriKey&) const = default;
    unsigned hash() const { return (v * 0x9E3779B1u) >> (32 - skip_hash_bits); }
};

struct QuadKey {
    static constexpr unsigned bytes = 4;
    uint32_t v;
    static QuadKey at(const uint8_t* p) { return {load_word<uint32_t>(p)}; }
    bool operator==(const QuadKey&) const = default;
    unsigned hash() const { return (v * 0x9E3779B1u) >> (32 - skip_hash_bits); }
};

struct ShortKey {
    static constexpr unsigned bytes = 6;
    uint64_t v;
    static ShortKey at(const uint8_t* p) { return {load_le64(p) & 0xFFFFFFFFFFFFu}; }
    bool operator==(const ShortKey&) const = default;
    unsigned hash() const { return static_cast<unsigned>((v * 0x9E3779B97F4A7C15u) >> (64 - skip_hash_bits)); }
};

struct WordKey {
    static constexpr unsigned bytes = 8;
    uint64_t v;
    static WordKey at(const uint8_t* p) { return {load_word<uint64_t>(p)}; }
    bool operator==(const WordKey&) const = default;
    unsigned hash() const { return static_cast<unsigned>((v * 0x9E3779B97F4A7C15u) >> (64 - skip_hash_bits)); }
};

struct LongKey {
    static constexpr unsigned bytes = 16;
    uint64_t a, b;
    static LongKey at(const uint8_t* p) { return {load_word<uint64_t>(p), load_word<uint64_t>(p + 8)}; }
    bool operator==(const LongKey&) const = default;
    unsigned hash() const {
        return static_cast<unsigned>(((a * 0x9E3779B97F4A7C15u) ^ (b * 0xC2B2AE3D27D4EB4Fu)) >> (64 - skip_hash_bits));
    }
};

// Adds position p to its hash chain; returns the previous position with the
// same hash (0 for none).
inline unsigned insert_string(LazyCompressor& d, unsigned p) {
    MatchState& m = d.match;
    const uint8_t* const window = d.window;
    m.hash_key = ((m.hash_key << hash_shift) ^ window[p + 2]) & hash_mask;
    uint32_t head = m.hash_heads[m.hash_key];
    uint32_t rank = (head >> 16) + 1;
    m.chain_rank[p & hash_mask] = static_cast<uint16_t>(rank);
    m.hash_heads[m.hash_key] = p | rank << 16;
    return head & 0xFFFF;
}

// Inserts the count positions after p, as after a match; the rolling hash
// stays in a register meanwhile.
inline void insert_following(LazyCompressor& d, unsigned p, unsigned count) {
    MatchState& m = d.match;
    const uint8_t* const window = d.window;
    unsigned key = m.hash_key;
    uint32_t* const heads = m.hash_heads.data();
    uint16_t* const ranks = m.chain_rank.data();
    for (unsigned end = p + count; p != end;) {
        p++;
        key = ((key << hash_shift) ^ window[p + 2]) & hash_mask;
        uint32_t head = heads[key];
        uint32_t rank = (head >> 16) + 1;
        ranks[p & hash_mask] = static_cast<uint16_t>(rank);
        heads[key] = p | rank << 16;
    }
    m.hash_key = key;
}

template <typename Key>
inline void skip_insert(const uint8_t* window, SkipChain& chain, unsigned p) {
    unsigned h = Key::at(window + p).hash();
    chain.links[p & hash_mask] = chain.heads[h];
    chain.heads[h] = static_cast<uint16_t>(p);
}

// Brings the skip chains up to cur_pos. They lag behind the hash chains:
// the positions inserted after a match reach 256 bytes past the search
// position, where a 16-byte key may not have been read yet, while at a
// search the look-ahead holds 262 bytes or the rest of the input.
inline void skip_catch_up(LazyCompressor& d) {
    MatchState& m = d.match;
    const uint8_t* const window = d.window;
    if (m.short_input) {
        for (unsigned p = m.skip_next; p <= m.cur_pos; p++) skip_insert<TriKey>(window, m.tri_skip, p);
        m.skip_next = m.cur_pos + 1;
        return;
    }
    for (unsigned p = m.skip_next; p <= m.cur_pos; p++) {
        skip_insert<TriKey>(window, m.tri_skip, p);
        skip_insert<QuadKey>(window, m.quad_skip, p);
        skip_insert<ShortKey>(window, m.short_skip, p);
        skip_insert<WordKey>(window, m.word_skip, p);
        skip_insert<LongKey>(window, m.long_skip, p);
    }
    m.skip_next = m.cur_pos + 1;
}

}  // namespace sxpak
