// The lazy parse: the one-thread loop that compresses a stream, and the
// piece parse that the parallel compressor runs on stretches of one input.
// The two must choose exactly alike, or an archive built on several threads
// differs from the one-thread archive: both take every step through
// lazy_step, and what either loop does around it (refills, stops, block
// ends) must not change a choice. The parallel tests compare the two
// byte for byte.
#include "deflate/lazy/lazy_parse.h"

#include <cstring>

#include "deflate/lazy/chains.h"

namespace sxpak {

namespace {

inline void flush_block(LazyCompressor& d, int last) {
    MatchState& m = d.match;
    const uint8_t* data = m.block_origin >= 0 ? d.window + m.block_origin : nullptr;
    block_flush(d, data, static_cast<uint32_t>(static_cast<int64_t>(m.cur_pos) - m.block_origin), last);
    m.block_origin = m.cur_pos;
}

// The lazy parse's look at the current position, shared by the one-thread
// loop and the pieces' parse so that both make the same choices: enters the
// position, keeps the previous match as the prior one, and returns the length
// of the best match here (below min_match when there is none worth taking).
[[gnu::always_inline]] inline unsigned lazy_look(LazyCompressor& d, unsigned cur_len, unsigned& prior_pos) {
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
[[gnu::always_inline]] inline void step_past_prior(LazyCompressor& d) {
    MatchState& m = d.match;
    m.ahead -= m.prior_len - 1;
    insert_following(d, m.cur_pos, m.prior_len - 2);
    m.cur_pos += m.prior_len - 1;
}

// The parse's state between positions.
struct LazyState {
    int literal_pending;  // the byte before the position is still to be sent
    unsigned cur_len;     // the best match at the position before
    unsigned prior_pos;
};

// One step of the lazy parse at the current position, the one both loops
// take: sends the prior match when it is at least as good as the best one
// here, else the pending literal, else leaves this position's byte pending.
// send(dist, lc) takes a symbol and returns true when the block must end;
// end_block() then ends it after the symbol's input.
template <typename Send, typename EndBlock>
[[gnu::always_inline]] inline void lazy_step(LazyCompressor& d, LazyState& s, Send&& send, EndBlock&& end_block) {
    MatchState& m = d.match;
    s.cur_len = lazy_look(d, s.cur_len, s.prior_pos);
    if (m.prior_len >= min_match && s.cur_len <= m.prior_len) {
        bool end = send(m.cur_pos - 1 - s.prior_pos, m.prior_len - min_match);
        step_past_prior(d);
        s.literal_pending = 0;
        s.cur_len = min_match - 1;
        if (end) end_block();
    } else if (s.literal_pending) {
        if (send(0, d.window[m.cur_pos - 1])) end_block();
        m.cur_pos++;
        m.ahead--;
    } else {
        s.literal_pending = 1;
        m.cur_pos++;
        m.ahead--;
    }
}

}  // namespace

int compress_stream(LazyCompressor& d) {
    MatchState& m = d.match;
    const uint8_t* const window = d.window;
    LazyState s = {0, min_match - 1, 0};
    auto send = [&d](unsigned dist, unsigned lc) { return record_symbol(d, dist, lc) != 0; };
    auto end_block = [&d] { flush_block(d, 0); };
    while (m.ahead != 0) {
        lazy_step(d, s, send, end_block);
        while (m.ahead < min_lookahead && !m.input_done) window_refill(d);
    }
    if (s.literal_pending) (void)record_symbol(d, 0, window[m.cur_pos - 1]);
    flush_block(d, 1);
    clear_tables(d);
    return 0;
}

int piece_read(void* context, uint8_t* buffer, unsigned size) {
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

namespace {

// Enters the window positions from..to-1 into the hash chains.
void insert_range(LazyCompressor& d, unsigned from, unsigned to) {
    MatchState& m = d.match;
    m.hash_key = 0;
    for (unsigned j = 0; j < min_match - 1; j++)
        m.hash_key = ((m.hash_key << hash_shift) ^ d.window[from + j]) & hash_mask;
    for (unsigned p = from; p < to; p++) (void)insert_string(d, p);
}

// Refills like the one-thread loop; the cursor's base follows the slides.
inline void piece_refill(LazyCompressor& d, PieceCursor& c) {
    MatchState& m = d.match;
    while (m.ahead < min_lookahead && !m.input_done) {
        unsigned before = m.cur_pos;
        window_refill(d);
        if (m.cur_pos < before) c.base += half_window;
    }
}

// What the piece parse looks for at fresh positions: the next 256 bytes to
// record a mark in, and the next mark of the list it may meet.
struct FreshWatch {
    uint64_t at;  // no fresh position before it needs a look
    size_t next_mark;
};

// At a fresh position at or past watch.at: records it when its 256 bytes
// have no mark yet, and true when against holds it (*met is then its mark).
[[gnu::noinline]] bool look_at_fresh(PieceCursor& c, const PieceLimits& limits, FreshWatch& watch,
                                     const FreshMark& here, const FreshMark** met) {
    FreshList* record = limits.record;
    uint64_t pos = here.pos;
    if (record != nullptr && (pos >> 8) != c.last_bucket && record->count < record->capacity) {
        record->items[record->count++] = here;
        c.last_bucket = pos >> 8;
    }
    uint64_t at = ~uint64_t{0};
    if (record != nullptr && record->count < record->capacity) at = (c.last_bucket + 1) << 8;
    const FreshList* against = limits.against;
    if (against != nullptr) {
        size_t& k = watch.next_mark;
        while (k < against->count && against->items[k].pos < pos) k++;
        if (k < against->count && against->items[k].pos == pos) {
            *met = &against->items[k];
            return true;
        }
        if (k < against->count && against->items[k].pos < at) at = against->items[k].pos;
    }
    watch.at = at;
    return false;
}

}  // namespace

// Once per piece: compiled for size.
[[gnu::cold]] void piece_begin(LazyCompressor& d, PieceCursor& c, const PieceInput& in, uint64_t start, int level) {
    MatchState& m = d.match;
    // Positions from start on are more than the reach from window[0], which
    // never serves as a candidate.
    uint64_t from = start < lz_window_size ? 0 : start - half_window;
    c = {{piece_read, &c}, &in, from, from, 0, min_match - 1, ~uint64_t{0}};
    d.source = &c.source;
    set_lazy_level(m, level);
    clear_heads(m);
    m.tables_dirty = 1;
    m.short_input = 0;
    m.slid = 0;
    m.skip_next = 0;
    m.block_origin = 0;
    m.match_pos = 0;
    int n = piece_read(&c, d.window, lz_window_size);
    m.ahead = static_cast<unsigned>(n);
    m.input_done = n == 0;
    unsigned at = static_cast<unsigned>(start - from);
    insert_range(d, 0, at);
    m.cur_pos = at;
    m.ahead -= at;
    piece_refill(d, c);
}

uint64_t piece_position(const LazyCompressor& d, const PieceCursor& c) { return c.base + d.match.cur_pos; }

PieceStop piece_parse(LazyCompressor& d, PieceCursor& c, const PieceLimits& limits, SymbolList& out,
                      const FreshMark** met) {
    MatchState& m = d.match;
    LazyState s = {c.literal_pending, c.cur_len, 0};
    ParsedSymbol* next = out.items + out.count;
    FreshWatch watch = {0, 0};
    // A step emits at most one symbol and moves on at least one byte: the
    // list cannot fill up before this position.
    size_t room = out.capacity - out.count;
    const uint64_t full_from = piece_position(d, c) + (room > 2 ? room - 2 : 0);
    // The window position of the next step at which a check below may
    // fire: most steps make one comparison.
    unsigned look_from = 0;
    PieceStop result = PieceStop::end;
    auto send = [&next](unsigned dist, unsigned lc) {
        *next++ = {static_cast<uint16_t>(dist), static_cast<uint16_t>(lc)};
        return false;
    };
    auto no_block_end = [] {};
    while (m.ahead != 0) {
        if (m.cur_pos >= look_from) {
            uint64_t pos = c.base + m.cur_pos;
            if (pos >= full_from && static_cast<size_t>(next - out.items) + 2 > out.capacity) {
                result = PieceStop::limit;
                break;
            }
            bool fresh = s.cur_len < min_match;
            if (fresh && pos >= watch.at) {
                FreshMark here = {pos, static_cast<uint32_t>(next - out.items),
                                  static_cast<uint32_t>(s.literal_pending)};
                if (look_at_fresh(c, limits, watch, here, met)) {
                    result = PieceStop::met;
                    break;
                }
            }
            if (pos >= limits.stop && (fresh || !limits.stop_fresh)) {
                result = PieceStop::limit;
                break;
            }
            uint64_t event = full_from < limits.stop ? full_from : limits.stop;
            if (watch.at < event) event = watch.at;
            // Past one already (at a position that is not fresh): again at the next step.
            uint64_t gap = event > pos ? event - pos : 1;
            look_from = m.cur_pos + static_cast<unsigned>(gap < lz_window_size ? gap : lz_window_size);
        }
        lazy_step(d, s, send, no_block_end);
        if (m.ahead < min_lookahead && !m.input_done) {
            piece_refill(d, c);
            look_from = 0;  // the window may have slid
        }
    }
    out.count = static_cast<size_t>(next - out.items);
    c.literal_pending = s.literal_pending;
    c.cur_len = s.cur_len;
    return result;
}

[[gnu::cold]] void compress_from(LazyCompressor& d, const ResumePoint& point) {
    MatchState& m = d.match;
    uint8_t* const window = d.window;
    const PieceInput& in = *point.in;
    PieceCursor c = {{piece_read, &c}, &in, point.base, point.filled, 0, 0, 0};
    // Past what was read lie the bytes the last slide left in the upper half;
    // before any slide, what the stream before this one left.
    for (unsigned x = 0; x < lz_window_size; x++) {
        uint64_t q = point.base + x;
        if (q < point.filled)
            window[x] = input_byte(in, q);
        else if (point.base != 0)
            window[x] = input_byte(in, q - half_window);
    }
    set_lazy_level(m, point.level);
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
