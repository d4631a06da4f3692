#include "deflate/parallel_deflate.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "deflate/deflater.h"
#include "deflate/piece_parse.h"

namespace sxpak {

namespace {

// The end of the input is compressed in order: the bytes past it that the
// search reads depend on when the one-thread window slid.
constexpr uint64_t tail_span = 2 * lz_window_size;

struct Slot {
    Deflater* d;
    const PieceInput* in;
    PieceCursor cursor;
    SymbolList symbols;
    FreshList fresh;
    uint64_t start;
    uint64_t stop;
    int level;
    pthread_t thread;
    bool running;
};

void* parse_slot(void* context) {
    auto* s = static_cast<Slot*>(context);
    s->symbols.count = 0;
    s->symbols.origin = s->start;
    s->fresh.count = 0;
    piece_begin(*s->d, s->cursor, *s->in, s->start, s->level);
    (void)piece_parse(*s->d, s->cursor, s->stop, false, s->symbols, &s->fresh, nullptr, nullptr);
    return nullptr;
}

// The one-thread run's block collector, fed the joined symbols: where its
// window stood tells whether a block's bytes were still there to be stored.
struct Replay {
    Deflater* d;
    const PieceInput* in;
    uint64_t base;
    uint64_t filled;
    int input_done;
    uint64_t checked;  // the last position whose refill was modelled
    uint64_t block_origin;
};

// The refill the one-thread loop makes on arriving at pos.
void model_refill(Replay& r, uint64_t pos) {
    if (pos <= r.checked) return;
    r.checked = pos;
    uint64_t size = r.in->ended ? r.in->available : ~uint64_t{0};
    while (r.filled - pos < min_lookahead && !r.input_done) {
        if (pos - r.base >= slide_at) r.base += half_window;
        uint64_t more = lz_window_size - (r.filled - r.base);
        uint64_t got = size - r.filled < more ? size - r.filled : more;
        if (got == 0)
            r.input_done = 1;
        else
            r.filled += got;
    }
}

void replay_symbol(Replay& r, uint64_t start, unsigned dist, unsigned lc) {
    Deflater& d = *r.d;
    model_refill(r, start + 1);
    d.match.cur_pos = static_cast<uint32_t>(start + 1 - r.base);
    d.match.block_origin = static_cast<int64_t>(r.block_origin) - static_cast<int64_t>(r.base);
    int flush = record_symbol(d, dist, lc);
    uint64_t end = dist == 0 ? start + 1 : start + lc + min_match;
    if (flush) {
        const uint8_t* data = r.block_origin >= r.base ? r.in->data + (r.block_origin - r.in->offset) : nullptr;
        block_flush(d, data, static_cast<uint32_t>(end - r.block_origin), 0);
        r.block_origin = end;
    }
    if (dist != 0) model_refill(r, end);
}

void replay_list(Replay& r, const SymbolList& list, size_t from, size_t to) {
    for (size_t k = from; k < to; k++) {
        const ParsedSymbol& s = list.items[k];
        replay_symbol(r, list.origin + s.offset, s.dist, s.lc);
    }
}

// The parse that is the one-thread parse, and where it stands.
struct Truth {
    Deflater* d;
    PieceCursor* cursor;
    SymbolList* symbols;
};

// Replays what the true parse emitted; pending: the literal before pos too.
void replay_truth(Replay& r, Truth& t, uint64_t pos, bool pending) {
    replay_list(r, *t.symbols, 0, t.symbols->count);
    if (pending) replay_symbol(r, pos - 1, 0, input_byte(*r.in, pos - 1));
    t.symbols->count = 0;
}

// Follows the true parse from where it stands into the slot's piece until
// it meets the slot's parse; then the slot's parse is the true one.
void join_slot(Replay& r, Truth& t, Slot& s, ParallelStats& stats) {
    uint64_t slot_end = piece_position(*s.d, s.cursor);
    for (;;) {
        uint64_t pos = piece_position(*t.d, *t.cursor);
        if (pos >= slot_end) break;
        t.symbols->count = 0;
        t.symbols->origin = pos - 1;
        const FreshMark* met = nullptr;
        PieceStop stop = piece_parse(*t.d, *t.cursor, slot_end, false, *t.symbols, nullptr, &s.fresh, &met);
        uint64_t now = piece_position(*t.d, *t.cursor);
        stats.sequential_bytes += now - pos;
        if (stop == PieceStop::met) {
            replay_truth(r, t, now, t.cursor->literal_pending != 0 && t.cursor->cur_len < min_match);
            replay_list(r, s.symbols, met->count + met->pending, s.symbols.count);
            stats.joined_bytes += slot_end - now;
            t = {s.d, &s.cursor, &s.symbols};
            return;
        }
        replay_list(r, *t.symbols, 0, t.symbols->count);
        t.symbols->count = 0;
        if (stop == PieceStop::end) break;
    }
}

bool start_slot(Slot& s) {
    s.running = pthread_create(&s.thread, nullptr, parse_slot, &s) == 0;
    if (!s.running) parse_slot(&s);
    return true;
}

void finish_slot(Slot& s) {
    if (s.running) pthread_join(s.thread, nullptr);
    s.running = false;
}

// Copies a parse into another slot's storage so that its own can be reused.
void carry_over(Slot& to, const Truth& from) {
    if (to.d == from.d) return;
    // The parse lives in the window and the match state alone.
    memcpy(to.d->window, from.d->window, sizeof to.d->window);
    to.d->match = from.d->match;
    to.cursor = *from.cursor;
    to.cursor.source.context = &to.cursor;
    to.d->source = &to.cursor.source;
    to.symbols.count = 0;
}

}  // namespace

uint64_t parallel_input_span(unsigned threads, uint64_t piece_size) {
    return 2 * threads * piece_size + 8 * lz_window_size;
}

bool deflate_parallel(Deflater& d, PieceInput& in, const InputFeed& feed, uint64_t size, ByteSink& sink, int level,
                      unsigned threads, uint64_t piece_size, ParallelStats* stats_out) {
    ParallelStats stats = {0, 0};
    if (level < 1 || level > 9) return false;
    if (piece_size < parallel_min_piece) piece_size = parallel_min_piece;
    if (threads < 1) threads = 1;
    uint64_t split_end = size > tail_span ? size - tail_span : 0;
    uint64_t pieces = (split_end + piece_size - 1) / piece_size;
    if (pieces < 2) return false;

    // Two rounds of slots, one parsing while the other is joined, and one
    // that carries the true parse from a round to the next.
    unsigned slot_count = 2 * threads + 1;
    size_t symbol_capacity = piece_size + 2 * max_match + 16;
    size_t fresh_capacity = piece_size / 256 + 16;
    // The threads see the input without the rest, which only the end reads.
    PieceInput shared = in;
    auto* slots = static_cast<Slot*>(calloc(slot_count, sizeof(Slot)));
    bool ok = slots != nullptr;
    for (unsigned k = 0; ok && k < slot_count; k++) {
        Slot& s = slots[k];
        s.d = deflater_create();
        s.symbols.items = static_cast<ParsedSymbol*>(malloc(symbol_capacity * sizeof(ParsedSymbol)));
        s.symbols.capacity = symbol_capacity;
        s.fresh.items = static_cast<FreshMark*>(malloc(fresh_capacity * sizeof(FreshMark)));
        s.fresh.capacity = fresh_capacity;
        s.level = level;
        s.in = &shared;
        ok = s.d != nullptr && s.symbols.items != nullptr && s.fresh.items != nullptr;
    }

    if (ok) {
        bits_begin(d.bits, sink);
        block_reset(d);
        d.match.engine_level = level;
        Replay r = {&d, &in, 0, 0, 0, 0, 0};
        Slot& carry = slots[2 * threads];
        Truth truth = {nullptr, nullptr, nullptr};
        uint64_t rounds = (pieces + threads - 1) / threads;

        // Reads what a round's threads will parse; false when the input
        // ended before it.
        auto launch = [&](uint64_t round) {
            uint64_t first = round * threads;
            uint64_t last = first + threads < pieces ? first + threads : pieces;
            uint64_t want = last * piece_size < split_end ? last * piece_size : split_end;
            feed.fill(feed.context, in, r.base, want + lz_window_size);
            shared = in;
            shared.rest = nullptr;
            if (in.ended && in.available < want + lz_window_size) return false;
            Slot* set = slots + (round & 1) * threads;
            for (uint64_t piece = first; piece < last; piece++) {
                Slot& s = set[piece - first];
                s.start = piece * piece_size;
                s.stop = (piece + 1) * piece_size < split_end ? (piece + 1) * piece_size : split_end;
                (void)start_slot(s);
            }
            return true;
        };
        uint64_t launched = launch(0) ? 1 : 0;
        // The one-thread run's first read.
        r.filled = in.ended && in.available < lz_window_size ? in.available : lz_window_size;
        for (uint64_t round = 0; round < launched; round++) {
            Slot* set = slots + (round & 1) * threads;
            for (unsigned k = 0; k < threads; k++) finish_slot(set[k]);
            if (round + 1 < rounds && launch(round + 1)) launched = round + 2;
            for (unsigned k = 0; k < threads; k++) {
                uint64_t piece = round * threads + k;
                if (piece >= pieces) break;
                if (piece == 0) {
                    replay_list(r, set[0].symbols, 0, set[0].symbols.count);
                    stats.joined_bytes += piece_position(*set[0].d, set[0].cursor);
                    truth = {set[0].d, &set[0].cursor, &set[0].symbols};
                } else {
                    join_slot(r, truth, set[k], stats);
                }
            }
            carry_over(carry, truth);
            truth = {carry.d, &carry.cursor, &carry.symbols};
        }

        // On to a fresh position, then one thread to the end.
        uint64_t at = 0;
        if (truth.d != nullptr) {
            uint64_t pos = piece_position(*truth.d, *truth.cursor);
            truth.symbols->count = 0;
            truth.symbols->origin = pos - 1;
            (void)piece_parse(*truth.d, *truth.cursor, pos, true, *truth.symbols, nullptr, nullptr, nullptr);
            at = piece_position(*truth.d, *truth.cursor);
            replay_truth(r, truth, at, truth.cursor->literal_pending != 0);
            model_refill(r, at);
        }
        feed.fill(feed.context, in, r.base, ~uint64_t{0});
        stats.sequential_bytes += (in.ended ? in.available : size) - at;
        ResumePoint point = {&in, at, r.base, r.filled, r.input_done, r.block_origin, level};
        compress_from(d, point);
    }

    for (unsigned k = 0; slots != nullptr && k < slot_count; k++) {
        deflater_free(slots[k].d);
        free(slots[k].symbols.items);
        free(slots[k].fresh.items);
    }
    free(slots);
    if (stats_out != nullptr) *stats_out = stats;
    return ok;
}

namespace {

void keep_all(void*, PieceInput&, uint64_t, uint64_t) {}

}  // namespace

bool deflate_parallel(Deflater& d, const uint8_t* input, uint64_t size, ByteSink& sink, int level, unsigned threads,
                      uint64_t piece_size, ParallelStats* stats) {
    PieceInput in = {input, 0, size, true, nullptr};
    InputFeed feed = {keep_all, nullptr};
    return deflate_parallel(d, in, feed, size, sink, level, threads, piece_size, stats);
}

}  // namespace sxpak
