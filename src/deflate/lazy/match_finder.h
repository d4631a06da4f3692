// The match finder: LZ77 over the sliding window, hash chains with skip
// chains that find the same matches sooner.
#pragma once

#include <array>
#include <cstdint>

#include "base/deflate_tables.h"
#include "deflate/format/level.h"

namespace sxpak {

constexpr unsigned min_lookahead = max_match + min_match + 1;  // 262
constexpr unsigned half_window = 32768;
constexpr unsigned lz_window_size = 2 * half_window;
// The match search may compare up to 258 bytes past its position, and the
// skip keys read 16; these bytes stay zero for the whole run.
constexpr unsigned lz_window_slack = 512;
constexpr unsigned max_dist = half_window - min_lookahead;      // 32,506
constexpr unsigned slide_at = half_window + max_dist;           // 65,274
constexpr unsigned too_far = 4096;  // a 3-byte match farther than this is not worth it
constexpr unsigned hash_size = 32768;
constexpr unsigned hash_mask = hash_size - 1;
constexpr unsigned hash_shift = 5;

constexpr unsigned skip_hash_bits = 15;

// An input known to end within this many bytes is searched along the 3-byte
// skip chain alone: on a short input the longer chains' upkeep costs more
// than they save. Either way the search finds the same matches.
constexpr unsigned short_input_limit = 3072;

// Positions by a hash of a longer key: a subsequence of the hash chains.
struct SkipChain {
    std::array<uint16_t, 1u << skip_hash_bits> heads;
    std::array<uint16_t, half_window> links;
};

struct MatchState {
    // Positions are window offsets; 0 in the tables means "none", so
    // position 0 never serves as a candidate.
    // Latest position per hash in the low half; in the high half, the rank
    // that position got (see chain_rank), so that an insertion needs no
    // look-up that waits for the previous one.
    std::array<uint32_t, hash_size> hash_heads;

    // The search looks at the hash chain's candidates (all earlier positions
    // with the same hash, latest first) but only at those that can win: once
    // the best length reaches a key's length less one, only candidates that
    // share the key's bytes can do better, so the search follows a chain of
    // positions with that key and skips the others. chain_rank numbers the
    // positions along their hash chain, which tells a skipping search how
    // many candidates the plain chain walk would have looked at, so that it
    // stops where that walk stops and finds the same match.
    std::array<uint16_t, half_window> chain_rank;
    SkipChain tri_skip;    // keyed on 3 bytes
    SkipChain quad_skip;   // keyed on 4 bytes
    SkipChain short_skip;  // keyed on 6 bytes
    SkipChain word_skip;   // keyed on 8 bytes
    SkipChain long_skip;   // keyed on 16 bytes
    uint32_t skip_next;    // first position not yet in the skip chains
    uint32_t hash_key;
    uint32_t cur_pos;
    int64_t block_origin;  // negative once the block's start slid out
    uint32_t ahead;        // valid bytes from cur_pos on
    int input_done;
    int slid;          // the window slid in this stream
    int tables_dirty;  // heads from an earlier stream may be left in the tables
    int short_input;   // the whole input is short: only the 3-byte skip chain is kept
    uint32_t match_pos;
    uint32_t prior_len;
    int engine_level;
    unsigned good_len;
    unsigned lazy_limit;
    unsigned nice_len;
    unsigned chain_limit;
};

struct LazyCompressor;

// Starts a stream at a level from 1 to 9: clears the hash and reads the
// first input into the window.
void match_begin(LazyCompressor& d, int level);

// Slides the upper half down when the position nears the window's end, then
// reads as much as fits. A read error ends the input like end of file.
void window_refill(LazyCompressor& d);

// The longest match for cur_pos along the hash chain from candidate, looking
// at no more than the chain limit's candidates and none at or below the
// distance limit; leaves its position in match_pos when it beats prior_len.
[[gnu::noinline]] unsigned find_longest(LazyCompressor& d, unsigned candidate);

// After a stream: leaves the tables ready for the next one.
void clear_tables(LazyCompressor& d);
void clear_heads(MatchState& m);

// The search limits of a level from 1 to 9.
void set_lazy_level(MatchState& m, int level);

}  // namespace sxpak
