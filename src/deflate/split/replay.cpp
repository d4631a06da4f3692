/*
 * Replays a joined parse into the one-thread block collector as that thread's loop would see it.
 * refill_at and set_quiet_end model the loop's window, so replay_symbol knows where refills fall
 * and whether a finished block's bytes still lie in the window. replay_list sends runs that cross
 * neither quiet_end nor the block's next check count through tally_quiet, a bulk form of
 * record_symbol's bookkeeping, and each remaining symbol through replay_symbol, which also hands
 * out or flushes finished blocks.
 */
#include "deflate/split/replay.h"

#include <cstdlib>

#include "deflate/lazy/lazy_compressor.h"

namespace sxpak {

namespace {

// Symbols the block takes before the one whose count asks for the size
// estimate or reaches the limit.
inline unsigned quiet_room(const BlockState& b) {
    // If early_end_interval is a power of two, this is its next multiple above sym_count: with an
    // interval of 8 and 13 symbols, next is 16, and 2 symbols fit before the one that makes the
    // count 16.
    unsigned next = (b.sym_count | (early_end_interval - 1)) + 1;
    if (next > block_symbol_limit) next = block_symbol_limit;
    return next - b.sym_count - 1;
}

// Records items k..to-1 as record_symbol does, for symbols that cannot end
// the block, up to the first that ends past quiet_end; returns its index
// and leaves start where it starts.
size_t tally_quiet(LazyCompressor& d, const ParsedSymbol* items, size_t k, size_t to, uint64_t& start,
                   uint64_t quiet_end) {
    BlockState& b = d.block;
    CodeEntry* const lit = d.codes.lit_tree.data();
    CodeEntry* const dist = d.codes.dist_tree.data();
    unsigned n = b.sym_count;
    unsigned dc = b.dist_count;
    unsigned flags = b.flag_byte;
    uint64_t pos = start;
    for (; k < to; k++) {
        // Another core wrote the list: ask for it well ahead.
        __builtin_prefetch(items + k + 128);
        ParsedSymbol s = items[k];
        uint64_t end = pos + symbol_length(s);
        // A symbol ending past quiet_end would make the loop refill, so it is left for
        // replay_symbol.
        if (end > quiet_end) break;
        pos = end;
        b.sym_buf[n] = static_cast<uint8_t>(s.lc);
        if (s.dist == 0) {
            lit[s.lc].weight++;
        } else {
            unsigned dm = s.dist - 1u;
            lit[257 + code_lookup.len_symbol_of[s.lc]].weight++;
            // Distances below 257 index the table directly, longer ones at 256 plus dm >> 7.
            dist[code_lookup.dist_symbol_of[dm < 256 ? dm : 256 + (dm >> 7)]].weight++;
            b.dist_buf[dc++] = static_cast<uint16_t>(dm);
            // One kind bit per symbol, set for a match; each eighth symbol stores the byte and
            // starts a new one.
            flags |= 1u << (n & 7);
        }
        n++;
        if ((n & 7) == 0) {
            b.kind_flags[(n >> 3) - 1] = static_cast<uint8_t>(flags);
            flags = 0;
        }
    }
    b.sym_count = n;
    b.dist_count = dc;
    b.flag_count = n >> 3;
    b.flag_byte = static_cast<uint8_t>(flags);
    b.flag_mask = static_cast<uint8_t>(1u << (n & 7));
    start = pos;
    return k;
}

}  // namespace

void refill_at(Replay& r, uint64_t pos) {
    const uint64_t size = *r.input_size;
    while (r.filled - pos < min_lookahead && !r.input_done) {
        // The window slides by half_window once pos is slide_at past its base, then fills up to
        // lz_window_size; with the size unknown, size - filled stays huge and got is the whole
        // room.
        if (pos - r.base >= slide_at) r.base += half_window;
        uint64_t more = lz_window_size - (r.filled - r.base);
        uint64_t got = size - r.filled < more ? size - r.filled : more;
        if (got == 0)
            r.input_done = 1;
        else
            r.filled += got;
    }
}

void set_quiet_end(Replay& r) {
    // After the input's end no refill comes; otherwise a symbol ending by filled - min_lookahead
    // leaves the loop at least min_lookahead bytes ahead.
    if (r.input_done)
        r.quiet_end = ~uint64_t{0};
    else
        r.quiet_end = r.filled > min_lookahead ? r.filled - min_lookahead : 0;
}

const PieceInput& copy_holding(const PieceCopies& copies, uint64_t q) {
    const PieceInput* best = nullptr;
    for (unsigned k = 0; k < copies.count; k++) {
        const PieceInput& in = copies.items[k].input;
        // Among the copies holding q, the one reaching furthest wins, so copied_input can serve
        // the longest range.
        if (in.data != nullptr && in.offset <= q && q < in.available &&
            (best == nullptr || in.available > best->available))
            best = &in;
    }
    if (best == nullptr) abort();  // the copies' spans guarantee one
    return *best;
}

const uint8_t* copied_input(const PieceCopies& copies, uint64_t from, uint64_t to) {
    const PieceInput& in = copy_holding(copies, from);
    if (to > in.available) abort();
    return in.data + (from - in.offset);
}

void replay_symbol(Replay& r, uint64_t start, unsigned dist, unsigned lc) {
    LazyCompressor& d = *r.d;
    model_refill(r, start + 1);
    d.match.cur_pos = static_cast<uint32_t>(start + 1 - r.base);
    d.match.block_origin = static_cast<int64_t>(r.block_origin) - static_cast<int64_t>(r.base);
    int flush = record_symbol(d, dist, lc);
    // For a match, lc is the length minus min_match.
    uint64_t end = dist == 0 ? start + 1 : start + lc + min_match;
    if (flush) {
        // A block that began before the modelled base has slid out of the loop's window, so it
        // gets no bytes to store.
        const uint8_t* data = r.block_origin >= r.base ? copied_input(r.copies, r.block_origin, end) : nullptr;
        if (r.blocks != nullptr)
            block_hand_out(*r.blocks, d, data, static_cast<uint32_t>(end - r.block_origin));
        else
            block_flush(d, data, static_cast<uint32_t>(end - r.block_origin), 0);
        r.block_origin = end;
    }
    if (dist != 0) model_refill(r, end);
    set_quiet_end(r);
}

void replay_list(Replay& r, const SymbolList& list, size_t from, size_t to, uint64_t start) {
    size_t k = from;
    while (k < to) {
        // The tally stops short of the quiet room, so the symbol reaching the estimate count or
        // the limit goes through replay_symbol.
        size_t quiet_to = quiet_room(r.d->block) < to - k ? k + quiet_room(r.d->block) : to;
        k = tally_quiet(*r.d, list.items, k, quiet_to, start, r.quiet_end);
        if (k == to) break;
        ParsedSymbol s = list.items[k++];
        replay_symbol(r, start, s.dist, s.lc);
        start += symbol_length(s);
    }
}

}  // namespace sxpak
