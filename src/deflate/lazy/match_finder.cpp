#include "deflate/lazy/match_finder.h"

#include <cassert>
#include <cstring>

#include "deflate/lazy/chains.h"

namespace sxpak {

namespace {

inline uint16_t rebase(uint16_t e) { return e >= half_window ? static_cast<uint16_t>(e - half_window) : 0; }

}  // namespace

void window_refill(LazyCompressor& d) {
    MatchState& m = d.match;
    uint8_t* const window = d.window;
    unsigned more = lz_window_size - m.ahead - m.cur_pos;
    if (m.cur_pos >= slide_at) {
        m.slid = 1;
        memcpy(window, window + half_window, half_window);
        m.match_pos -= half_window;
        m.cur_pos -= half_window;
        m.block_origin -= half_window;
        for (auto& e : m.hash_heads) e = (e & 0xFFFF0000u) | rebase(static_cast<uint16_t>(e));
        for (SkipChain* chain : {&m.tri_skip, &m.quad_skip, &m.short_skip, &m.word_skip, &m.long_skip}) {
            for (auto& e : chain->heads) e = rebase(e);
            for (auto& e : chain->links) e = rebase(e);
        }
        m.skip_next = m.skip_next >= half_window ? m.skip_next - half_window : 0;
        more += half_window;
    }
    if (m.input_done) return;
    int n = d.source->read(d.source->context, window + m.cur_pos + m.ahead, more);
    if (n <= 0) {
        m.input_done = 1;
    } else {
        m.ahead += static_cast<unsigned>(n);
    }
}

namespace {

// Index of the first differing byte of two 8-byte loads (diff non-zero).
inline unsigned first_difference(uint64_t diff) {
    return static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;   // little-endian (base/bytes.h)
}

// Length of the common prefix of scan and match whose first three bytes are
// known equal (equal hashes and equal first two bytes imply an equal third).
// The end is tested after every eight equal bytes, so the comparison reaches
// at most offset 258.
inline unsigned common_length(const uint8_t* scan, const uint8_t* match) {
    unsigned len = 3;
    for (;;) {
        uint64_t diff = load_word<uint64_t>(scan + len) ^ load_word<uint64_t>(match + len);
        if (diff != 0) {
            len += first_difference(diff);
            break;
        }
        len += 8;
        if (len >= max_match) break;
    }
    return len > max_match ? max_match : len;
}

// One search: the position, its limits, and the best match so far.
struct Search {
    const uint8_t* scan;
    unsigned limit;     // candidates at or below this position are too far
    unsigned budget;    // candidates the chain walk may look at
    uint16_t top_rank;  // rank of the first candidate
    unsigned best;
    uint16_t scan_end;  // the two bytes at the best length
    unsigned next_from; // candidates from here on have been looked at
};

// Takes the candidate at c when it is longer; true when the search is over.
inline bool try_candidate(MatchState& m, const uint8_t* window, Search& s, unsigned c) {
    unsigned len = common_length(s.scan, window + c);
    if (len <= s.best) return false;
    m.match_pos = c;
    s.best = len;
    if (len >= m.nice_len) return true;
    s.scan_end = load_word<uint16_t>(s.scan + len - 1);
    return false;
}

// Continues the search along the chain of positions sharing the scan's Key,
// which holds, in the same order, every candidate of the hash chain that can
// still win. Returns true when the search is over; false when the best
// length has reached next_threshold, for a chain with a longer key.
template <typename Key>
bool walk_skip_chain(MatchState& m, const uint8_t* window, Search& s, const SkipChain& chain,
                     unsigned next_threshold) {
    const Key key = Key::at(s.scan);
    const uint16_t* const links = chain.links.data();
    const uint16_t* const rank = m.chain_rank.data();
    unsigned d = links[m.cur_pos & hash_mask];
    while (d >= s.next_from) d = links[d & hash_mask];
    for (; d > s.limit; d = links[d & hash_mask]) {
        const uint8_t* match = window + d;
        // Sharing the key puts d on the hash chain, where its rank tells
        // whether the chain walk would have got this far.
        bool shares_key = Key::at(match) == key;
        bool beyond = static_cast<uint16_t>(s.top_rank - rank[d & hash_mask]) >= s.budget;
        bool may_win = load_word<uint16_t>(match + s.best - 1) == s.scan_end;
        if (!(shares_key & (beyond | may_win))) continue;
        if (beyond || try_candidate(m, window, s, d)) return true;
        if (s.best >= next_threshold) {
            s.next_from = d;
            return false;
        }
    }
    return true;
}

}  // namespace

[[gnu::noinline]] unsigned find_longest(LazyCompressor& d, unsigned candidate) {
    MatchState& m = d.match;
    const uint8_t* const window = d.window;
    Search s;
    s.scan = window + m.cur_pos;
    s.limit = m.cur_pos > max_dist ? m.cur_pos - max_dist : 0;
    s.budget = m.prior_len >= m.good_len ? m.chain_limit >> 2 : m.chain_limit;
    s.top_rank = m.chain_rank[candidate & hash_mask];
    s.best = m.prior_len;
    s.scan_end = load_word<uint16_t>(s.scan + s.best - 1);
    s.next_from = candidate + 1;
    // The first candidate counts up to the greatest distance itself; only
    // the ones after it must be nearer.
    if (candidate <= s.limit) s.limit = candidate - 1;
    skip_catch_up(d);
    // The 3-byte chain holds every candidate the longer ones hold, in the
    // same order, so it alone serves at any best length.
    if (m.short_input) {
        walk_skip_chain<TriKey>(m, window, s, m.tri_skip, max_match + 1);
        return s.best;
    }
    if (s.best < QuadKey::bytes - 1 && walk_skip_chain<TriKey>(m, window, s, m.tri_skip, QuadKey::bytes - 1))
        return s.best;
    if (s.best < ShortKey::bytes - 1 && walk_skip_chain<QuadKey>(m, window, s, m.quad_skip, ShortKey::bytes - 1))
        return s.best;
    if (s.best < WordKey::bytes - 1 && walk_skip_chain<ShortKey>(m, window, s, m.short_skip, WordKey::bytes - 1))
        return s.best;
    if (s.best < LongKey::bytes - 1 && walk_skip_chain<WordKey>(m, window, s, m.word_skip, LongKey::bytes - 1))
        return s.best;
    walk_skip_chain<LongKey>(m, window, s, m.long_skip, max_match + 1);
    return s.best;
}

// Small streams are many: rather than clearing the whole tables for the
// next one, take out the heads of the positions inserted, whose keys the
// window still holds. After a slide, or many positions, the next stream
// clears everything.
constexpr uint32_t clear_by_position_limit = 2048;

void clear_tables(LazyCompressor& d) {
    MatchState& m = d.match;
    const uint8_t* const window = d.window;
    uint32_t end = m.skip_next > m.cur_pos + 1 ? m.skip_next : m.cur_pos + 1;
    if (m.short_input) {
        // Two tables only, and the longer chains' heads were left clear.
        for (uint32_t p = 0; p < end; p++) {
            m.hash_heads[((window[p] << (2 * hash_shift)) ^ (window[p + 1] << hash_shift) ^ window[p + 2]) & hash_mask] = 0;
            m.tri_skip.heads[TriKey::at(window + p).hash()] = 0;
        }
        return;
    }
    if (m.slid || end > clear_by_position_limit) {
        m.tables_dirty = 1;
        return;
    }
    for (uint32_t p = 0; p < end; p++) {
        m.hash_heads[((window[p] << (2 * hash_shift)) ^ (window[p + 1] << hash_shift) ^ window[p + 2]) & hash_mask] = 0;
        m.tri_skip.heads[TriKey::at(window + p).hash()] = 0;
        m.quad_skip.heads[QuadKey::at(window + p).hash()] = 0;
        m.short_skip.heads[ShortKey::at(window + p).hash()] = 0;
        m.word_skip.heads[WordKey::at(window + p).hash()] = 0;
        m.long_skip.heads[LongKey::at(window + p).hash()] = 0;
    }
}

void set_lazy_level(MatchState& m, int level) {
    const Level& row_level = level_at(level);
    assert(!row_level.optimal);
    const LazyLimits& row = row_level.lazy;
    m.engine_level = level;
    m.good_len = row.good_len;
    m.lazy_limit = row.lazy_limit;
    m.nice_len = row.nice_len;
    m.chain_limit = row.chain_limit;
}

void clear_heads(MatchState& m) {
    m.hash_heads.fill(0);
    m.tri_skip.heads.fill(0);
    m.quad_skip.heads.fill(0);
    m.short_skip.heads.fill(0);
    m.word_skip.heads.fill(0);
    m.long_skip.heads.fill(0);
}

void match_begin(LazyCompressor& d, int level) {
    MatchState& m = d.match;
    uint8_t* const window = d.window;
    if (m.tables_dirty) {
        clear_heads(m);
        m.tables_dirty = 0;
    }
    m.slid = 0;
    m.skip_next = 0;
    set_lazy_level(m, level);
    m.cur_pos = 0;
    m.block_origin = 0;

    int n = d.source->read(d.source->context, window, lz_window_size);
    if (n <= 0) {
        m.input_done = 1;
        m.ahead = 0;
        return;
    }
    m.ahead = static_cast<unsigned>(n);
    m.input_done = 0;
    // Reading on until the end shows whether the whole input is short; the
    // parse depends only on the bytes, not on when they were read.
    static_assert(short_input_limit + min_lookahead < lz_window_size, "a read must have room");
    while (m.ahead <= short_input_limit && !m.input_done) window_refill(d);
    while (m.ahead < min_lookahead && !m.input_done) window_refill(d);
    m.short_input = m.input_done && m.ahead <= short_input_limit;
    m.hash_key = 0;
    for (unsigned j = 0; j < min_match - 1; j++) m.hash_key = ((m.hash_key << hash_shift) ^ window[j]) & hash_mask;
}

}  // namespace sxpak
