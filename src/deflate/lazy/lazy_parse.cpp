// The lazy parse: the one-thread loop that compresses a stream, and the
// piece parse that the parallel compressor runs on stretches of one input.
// The two must choose exactly alike, or an archive built on several threads
// differs from the one-thread archive: both take their choices from
// lazy_look and step_past_prior, and a change to either loop's steps must be
// made to the other (the parallel tests compare their output byte for byte).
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

}  // namespace

int compress_stream(LazyCompressor& d) {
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

inline void emit(SymbolList& out, unsigned dist, unsigned lc) {
    out.items[out.count++] = {static_cast<uint16_t>(dist), static_cast<uint16_t>(lc)};
}

}  // namespace

// Once per piece: compiled for size.
[[gnu::cold]] void piece_begin(LazyCompressor& d, PieceCursor& c, const PieceInput& in, uint64_t start, int level) {
    MatchState& m = d.match;
    // Positions from start on are more than the reach from window[0], which
    // never serves as a candidate.
    uint64_t from = start < lz_window_size ? 0 : start - half_window;
    c = {{read_memory, &c}, &in, from, from, 0, min_match - 1, ~uint64_t{0}};
    d.source = &c.source;
    set_lazy_level(m, level);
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

uint64_t piece_position(const LazyCompressor& d, const PieceCursor& c) { return c.base + d.match.cur_pos; }

PieceStop piece_parse(LazyCompressor& d, PieceCursor& c, uint64_t stop, bool stop_fresh, SymbolList& out,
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

[[gnu::cold]] void compress_from(LazyCompressor& d, const ResumePoint& point) {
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
