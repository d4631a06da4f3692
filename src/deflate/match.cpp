#include "deflate/match.h"

#include <cstring>

#include <cstdlib>

#include "base/bytes.h"
#include "deflate/deflater.h"
#include "deflate/piece_parse.h"

namespace sxpak {

namespace {

template <typename T>
inline T load(const uint8_t* p) {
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
    static QuadKey at(const uint8_t* p) { return {load<uint32_t>(p)}; }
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
    static WordKey at(const uint8_t* p) { return {load<uint64_t>(p)}; }
    bool operator==(const WordKey&) const = default;
    unsigned hash() const { return static_cast<unsigned>((v * 0x9E3779B97F4A7C15u) >> (64 - skip_hash_bits)); }
};

struct LongKey {
    static constexpr unsigned bytes = 16;
    uint64_t a, b;
    static LongKey at(const uint8_t* p) { return {load<uint64_t>(p), load<uint64_t>(p + 8)}; }
    bool operator==(const LongKey&) const = default;
    unsigned hash() const {
        return static_cast<unsigned>(((a * 0x9E3779B97F4A7C15u) ^ (b * 0xC2B2AE3D27D4EB4Fu)) >> (64 - skip_hash_bits));
    }
};

// Adds position p to its hash chain; returns the previous position with the
// same hash (0 for none).
inline unsigned insert_string(Deflater& d, unsigned p) {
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
inline void insert_following(Deflater& d, unsigned p, unsigned count) {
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
inline void skip_catch_up(Deflater& d) {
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

inline uint16_t rebase(uint16_t e) { return e >= half_window ? static_cast<uint16_t>(e - half_window) : 0; }

// Slides the upper half down when the position nears the window's end, then
// reads as much as fits. A read error ends the input like end of file.
void window_refill(Deflater& d) {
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
        uint64_t diff = load<uint64_t>(scan + len) ^ load<uint64_t>(match + len);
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
    s.scan_end = load<uint16_t>(s.scan + len - 1);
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
        bool may_win = load<uint16_t>(match + s.best - 1) == s.scan_end;
        if (!(shares_key & (beyond | may_win))) continue;
        if (beyond || try_candidate(m, window, s, d)) return true;
        if (s.best >= next_threshold) {
            s.next_from = d;
            return false;
        }
    }
    return true;
}

// The longest match for cur_pos along the hash chain from candidate, looking
// at no more than the chain limit's candidates and none at or below the
// distance limit; leaves its position in match_pos when it beats prior_len.
[[gnu::noinline]] unsigned find_longest(Deflater& d, unsigned candidate) {
    MatchState& m = d.match;
    const uint8_t* const window = d.window;
    Search s;
    s.scan = window + m.cur_pos;
    s.limit = m.cur_pos > max_dist ? m.cur_pos - max_dist : 0;
    s.budget = m.prior_len >= m.good_len ? m.chain_limit >> 2 : m.chain_limit;
    s.top_rank = m.chain_rank[candidate & hash_mask];
    s.best = m.prior_len;
    s.scan_end = load<uint16_t>(s.scan + s.best - 1);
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

inline void flush_block(Deflater& d, int last) {
    MatchState& m = d.match;
    const uint8_t* data = m.block_origin >= 0 ? d.window + m.block_origin : nullptr;
    block_flush(d, data, static_cast<uint32_t>(static_cast<int64_t>(m.cur_pos) - m.block_origin), last);
    m.block_origin = m.cur_pos;
}

// Small streams are many: rather than clearing the whole tables for the
// next one, take out the heads of the positions inserted, whose keys the
// window still holds. After a slide, or many positions, the next stream
// clears everything.
constexpr uint32_t clear_by_position_limit = 2048;

void clear_tables(Deflater& d) {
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

void set_level(MatchState& m, int level) {
    const LevelParams& row = level_table[static_cast<unsigned>(level)];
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

}  // namespace

int match_begin(Deflater& d, int level) {
    MatchState& m = d.match;
    uint8_t* const window = d.window;
    if (level < 1 || level > 9) return -1;
    if (m.tables_dirty) {
        clear_heads(m);
        m.tables_dirty = 0;
    }
    m.slid = 0;
    m.skip_next = 0;
    set_level(m, level);
    m.cur_pos = 0;
    m.block_origin = 0;

    int n = d.source->read(d.source->context, window, lz_window_size);
    if (n <= 0) {
        m.input_done = 1;
        m.ahead = 0;
        return 0;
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
    return 0;
}

namespace {

// The lazy parse's look at the current position, shared by the one-thread
// loop and the pieces' parse so that both make the same choices: enters the
// position, keeps the previous match as the prior one, and returns the length
// of the best match here (below min_match when there is none worth taking).
[[gnu::always_inline]] inline unsigned lazy_look(Deflater& d, unsigned cur_len, unsigned& prior_pos) {
    MatchState& m = d.match;
    unsigned candidate = insert_string(d, m.cur_pos);
    m.prior_len = cur_len;
    prior_pos = m.match_pos;
    unsigned len = min_match - 1;
    if (candidate != 0 && m.prior_len < m.lazy_limit && m.cur_pos - candidate <= max_dist) {
        len = find_longest(d, candidate);
        if (len > m.ahead) len = m.ahead;
        if (len == min_match && m.cur_pos - m.match_pos > too_far) len = min_match - 1;
    }
    return len;
}

// After the prior match was sent: its positions are entered and passed over.
[[gnu::always_inline]] inline void step_past_prior(Deflater& d) {
    MatchState& m = d.match;
    m.ahead -= m.prior_len - 1;
    insert_following(d, m.cur_pos, m.prior_len - 2);
    m.cur_pos += m.prior_len - 1;
}

}  // namespace

int compress_stream(Deflater& d) {
    MatchState& m = d.match;
    const uint8_t* const window = d.window;
    int literal_pending = 0;
    unsigned cur_len = 2;
    unsigned prior_pos = 0;

    while (m.ahead != 0) {
        cur_len = lazy_look(d, cur_len, prior_pos);

        if (m.prior_len >= min_match && cur_len <= m.prior_len) {
            // The previous position's match is at least as good: send it.
            int flush = record_symbol(d, m.cur_pos - 1 - prior_pos, m.prior_len - min_match);
            step_past_prior(d);
            literal_pending = 0;
            cur_len = min_match - 1;
            if (flush) flush_block(d, 0);
        } else if (literal_pending) {
            if (record_symbol(d, 0, window[m.cur_pos - 1])) flush_block(d, 0);
            m.cur_pos++;
            m.ahead--;
        } else {
            literal_pending = 1;
            m.cur_pos++;
            m.ahead--;
        }
        while (m.ahead < min_lookahead && !m.input_done) window_refill(d);
    }
    if (literal_pending) (void)record_symbol(d, 0, window[m.cur_pos - 1]);
    flush_block(d, 1);
    clear_tables(d);
    return 0;
}

Deflater* deflater_create() {
    // malloc aligns to 16 only; the window wants a cache line. calloc, not
    // a clearing of its own: the record (about 1 MiB) comes from fresh
    // zero pages, which cost nothing until a thread touches them.
    void* allocation = calloc(1, sizeof(Deflater) + alignof(Deflater));
    if (allocation == nullptr) return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(allocation) + alignof(Deflater)) & ~uintptr_t{alignof(Deflater) - 1};
    auto* d = reinterpret_cast<Deflater*>(at);
    d->allocation = allocation;
    codes_init(d->codes);
    block_reset(*d);
    return d;
}

void deflater_free(Deflater* d) {
    if (d == nullptr) return;
    optimal_close(d->optimal);
    free(d->allocation);
}

bool deflater_reserve(Deflater& d, int level) {
    if (level < first_optimal_level || d.optimal.level == level) return true;
    optimal_close(d.optimal);
    return optimal_open(d.optimal, level);
}

int deflate_stream(Deflater& d, const ByteSource& source, ByteSink& sink, int level) {
    if (level >= first_optimal_level && level <= last_optimal_level) {
        if (!deflater_reserve(d, level)) return -1;
        optimal_stream(d.optimal, source, sink);
        return 0;
    }
    if (level < 1 || level > 9) return -1;
    d.source = &source;
    bits_begin(d.bits, sink);
    block_reset(d);
    if (match_begin(d, level) != 0) return -1;
    compress_stream(d);
    d.source = nullptr;
    return 0;
}

namespace {

int read_memory(void* context, uint8_t* buffer, unsigned size) {
    auto* c = static_cast<PieceCursor*>(context);
    const PieceInput& in = *c->in;
    unsigned n = 0;
    if (c->filled < in.available) {
        uint64_t left = in.available - c->filled;
        n = left < size ? static_cast<unsigned>(left) : size;
        memcpy(buffer, in.data + (c->filled - in.offset), n);
    }
    while (n < size && !in.ended && in.rest != nullptr) {
        int got = in.rest->read(in.rest->context, buffer + n, size - n);
        if (got <= 0) break;
        n += static_cast<unsigned>(got);
    }
    c->filled += n;
    return static_cast<int>(n);
}

// Enters the window positions from..to-1 into the hash chains.
void insert_range(Deflater& d, unsigned from, unsigned to) {
    MatchState& m = d.match;
    m.hash_key = 0;
    for (unsigned j = 0; j < min_match - 1; j++)
        m.hash_key = ((m.hash_key << hash_shift) ^ d.window[from + j]) & hash_mask;
    for (unsigned p = from; p < to; p++) (void)insert_string(d, p);
}

// Refills like the one-thread loop; the cursor's base follows the slides.
inline void piece_refill(Deflater& d, PieceCursor& c) {
    MatchState& m = d.match;
    while (m.ahead < min_lookahead && !m.input_done) {
        unsigned before = m.cur_pos;
        window_refill(d);
        if (m.cur_pos < before) c.base += half_window;
    }
}

inline void emit(SymbolList& out, unsigned dist, unsigned lc) {
    out.items[out.count++] = {static_cast<uint16_t>(dist), static_cast<uint16_t>(lc)};
}

}  // namespace

// Once per piece: compiled for size.
[[gnu::cold]] void piece_begin(Deflater& d, PieceCursor& c, const PieceInput& in, uint64_t start, int level) {
    MatchState& m = d.match;
    // Positions from start on are more than the reach from window[0], which
    // never serves as a candidate.
    uint64_t from = start < lz_window_size ? 0 : start - half_window;
    c = {{read_memory, &c}, &in, from, from, 0, min_match - 1, ~uint64_t{0}};
    d.source = &c.source;
    set_level(m, level);
    clear_heads(m);
    m.tables_dirty = 1;
    m.short_input = 0;
    m.slid = 0;
    m.skip_next = 0;
    m.block_origin = 0;
    m.match_pos = 0;
    int n = read_memory(&c, d.window, lz_window_size);
    m.ahead = static_cast<unsigned>(n);
    m.input_done = n == 0;
    unsigned at = static_cast<unsigned>(start - from);
    insert_range(d, 0, at);
    m.cur_pos = at;
    m.ahead -= at;
    piece_refill(d, c);
}

uint64_t piece_position(const Deflater& d, const PieceCursor& c) { return c.base + d.match.cur_pos; }

PieceStop piece_parse(Deflater& d, PieceCursor& c, uint64_t stop, bool stop_fresh, SymbolList& out,
                      FreshList* record, const FreshList* against, const FreshMark** met) {
    MatchState& m = d.match;
    const uint8_t* const window = d.window;
    int literal_pending = c.literal_pending;
    unsigned cur_len = c.cur_len;
    unsigned prior_pos = 0;
    size_t next_mark = 0;
    PieceStop result = PieceStop::end;

    while (m.ahead != 0) {
        uint64_t pos = c.base + m.cur_pos;
        if (out.count + 2 > out.capacity) {
            result = PieceStop::limit;
            break;
        }
        bool fresh = cur_len < min_match;
        if (fresh) {
            uint32_t count = static_cast<uint32_t>(out.count);
            if (record != nullptr && (pos >> 8) != c.last_bucket && record->count < record->capacity) {
                record->items[record->count++] = {pos, count, static_cast<uint32_t>(literal_pending)};
                c.last_bucket = pos >> 8;
            }
            if (against != nullptr) {
                while (next_mark < against->count && against->items[next_mark].pos < pos) next_mark++;
                if (next_mark < against->count && against->items[next_mark].pos == pos) {
                    *met = &against->items[next_mark];
                    result = PieceStop::met;
                    break;
                }
            }
        }
        if (pos >= stop && (fresh || !stop_fresh)) {
            result = PieceStop::limit;
            break;
        }

        cur_len = lazy_look(d, cur_len, prior_pos);

        if (m.prior_len >= min_match && cur_len <= m.prior_len) {
            emit(out, m.cur_pos - 1 - prior_pos, m.prior_len - min_match);
            step_past_prior(d);
            literal_pending = 0;
            cur_len = min_match - 1;
        } else if (literal_pending) {
            emit(out, 0, window[m.cur_pos - 1]);
            m.cur_pos++;
            m.ahead--;
        } else {
            literal_pending = 1;
            m.cur_pos++;
            m.ahead--;
        }
        piece_refill(d, c);
    }
    c.literal_pending = literal_pending;
    c.cur_len = cur_len;
    return result;
}

[[gnu::cold]] void compress_from(Deflater& d, const ResumePoint& point) {
    MatchState& m = d.match;
    uint8_t* const window = d.window;
    const PieceInput& in = *point.in;
    PieceCursor c = {{read_memory, &c}, &in, point.base, point.filled, 0, 0, 0};
    // Past what was read lie the bytes the last slide left in the upper half;
    // before any slide, what the stream before this one left.
    for (unsigned x = 0; x < lz_window_size; x++) {
        uint64_t q = point.base + x;
        if (q < point.filled)
            window[x] = input_byte(in, q);
        else if (point.base != 0)
            window[x] = input_byte(in, q - half_window);
    }
    set_level(m, point.level);
    clear_heads(m);
    m.short_input = 0;
    unsigned at = static_cast<unsigned>(point.pos - point.base);
    unsigned from = at > half_window ? at - half_window : 0;
    insert_range(d, from, at);
    m.skip_next = from;
    if (at > 0) {
        m.cur_pos = at - 1;
        skip_catch_up(d);
    }
    m.cur_pos = at;
    m.skip_next = at;
    m.block_origin = static_cast<int64_t>(point.block_origin) - static_cast<int64_t>(point.base);
    m.ahead = static_cast<unsigned>(point.filled - point.pos);
    m.input_done = point.input_done;
    m.slid = point.base != 0;
    m.tables_dirty = 0;
    m.match_pos = 0;
    d.source = &c.source;
    compress_stream(d);
    d.source = nullptr;
}

}  // namespace sxpak
