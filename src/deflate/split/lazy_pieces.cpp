#include "deflate/split/lazy_pieces.h"

#include <cstdlib>
#include <cstring>

#include "base/shared_word.h"
#include "parallel/work_queue.h"
#include "deflate/lazy/lazy_compressor.h"
#include "deflate/lazy/block_collector.h"
#include "deflate/lazy/lazy_parse.h"
#include "deflate/split/block_jobs.h"

namespace sxpak {

namespace {

// The end of the input is compressed in order: the bytes past it that the
// search reads depend on when the one-thread window slid.
constexpr uint64_t ordered_tail = 2 * lz_window_size;

// A piece's input and the bytes around it that its parse reads, copied so
// that the feed can read on meanwhile. The copies outlive their slots' turn
// by one piece: the join reads the piece before the one it joins.
struct PieceCopy {
    uint8_t* bytes;
    PieceInput input;
};

struct Slot {
    LazyCompressor* d;
    PieceCursor cursor;
    SymbolList symbols;
    FreshList fresh;
    const PieceInput* input;
    uint64_t start;
    uint64_t stop;
    int level;
};

void parse_slot(Slot& s) {
    s.symbols.count = 0;
    s.symbols.origin = s.start;
    s.fresh.count = 0;
    piece_begin(*s.d, s.cursor, *s.input, s.start, s.level);
    (void)piece_parse(*s.d, s.cursor, {s.stop, false, &s.fresh, nullptr}, s.symbols, nullptr);
}

// Pieces in order, piece k in slot k % slot_count: handed out ones wait
// for a thread, taken ones are being parsed, finished ones wait to be
// joined; and the blocks of the joined parse, to be written. Each job of
// the work queue does one of them, a block first: the main thread waits for
// blocks in order. It hands out and joins, and parses or writes when what
// it would join is not ready yet.
struct Pipeline {
    WorkQueue queue;
    Slot* slots;
    unsigned slot_count;
    PieceCopy* copies;  // piece k's in copies[k % (slot_count + 1)]
    uint32_t* finished;  // shared, by slot: its piece is parsed
    uint32_t ready;      // shared: pieces handed out
    uint32_t taken;      // shared: pieces a thread has taken
    BlockJobs blocks;
};

// A job: every one handed out follows a block or piece made ready, so one
// is there to take.
void run_job(void* context, uint32_t, unsigned) {
    Pipeline& p = *static_cast<Pipeline*>(context);
    for (uint32_t k;;) {
        if (block_take_and_write(p.blocks)) return;
        if (work_take(p.taken, p.ready, k)) {
            parse_slot(p.slots[k % p.slot_count]);
            work_signal(p.queue, p.finished[k % p.slot_count], 1);
            return;
        }
    }
}

// The one-thread run's block collector, fed the joined symbols: where its
// window stood tells whether a block's bytes were still there to be stored.
struct Replay {
    LazyCompressor* d;
    BlockJobs* blocks;  // where blocks are written; null: here, in order
    const PieceInput* in;      // where the input stands; its bytes are not read
    const Pipeline* pipeline;  // whose copies hold the bytes near the join
    uint64_t base;
    uint64_t filled;
    int input_done;
    uint64_t block_origin;
    uint64_t quiet_end;  // symbols ending at or before it arrive where the loop reads nothing
};

// The refill the one-thread loop makes on arriving at pos. Positions come
// in order, so none before the last needs a look.
[[gnu::noinline]] void refill_at(Replay& r, uint64_t pos) {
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

inline void model_refill(Replay& r, uint64_t pos) {
    if (r.filled - pos < min_lookahead && !r.input_done) refill_at(r, pos);
}

// Past quiet_end the one-thread loop would refill.
void set_quiet_end(Replay& r) {
    if (r.input_done)
        r.quiet_end = ~uint64_t{0};
    else
        r.quiet_end = r.filled > min_lookahead ? r.filled - min_lookahead : 0;
}

// Input bytes from..to-1 from a copy that holds them all: the join reads at
// most a window behind it, which the copies of its piece and the one before
// hold.
const uint8_t* copied_input(const Pipeline& p, uint64_t from, uint64_t to) {
    for (unsigned k = 0; k <= p.slot_count; k++) {
        const PieceInput& in = p.copies[k].input;
        if (in.data != nullptr && in.offset <= from && to <= in.available) return in.data + (from - in.offset);
    }
    abort();  // the copies' spans guarantee one
}

[[gnu::noinline]] void replay_symbol(Replay& r, uint64_t start, unsigned dist, unsigned lc) {
    LazyCompressor& d = *r.d;
    model_refill(r, start + 1);
    d.match.cur_pos = static_cast<uint32_t>(start + 1 - r.base);
    d.match.block_origin = static_cast<int64_t>(r.block_origin) - static_cast<int64_t>(r.base);
    int flush = record_symbol(d, dist, lc);
    uint64_t end = dist == 0 ? start + 1 : start + lc + min_match;
    if (flush) {
        const uint8_t* data = r.block_origin >= r.base ? copied_input(*r.pipeline, r.block_origin, end) : nullptr;
        if (r.blocks != nullptr)
            block_hand_out(*r.blocks, d, data, static_cast<uint32_t>(end - r.block_origin));
        else
            block_flush(d, data, static_cast<uint32_t>(end - r.block_origin), 0);
        r.block_origin = end;
    }
    if (dist != 0) model_refill(r, end);
    set_quiet_end(r);
}

// Symbols the block takes before the one whose count asks for the size
// estimate or reaches the limit.
inline unsigned quiet_room(const BlockState& b) {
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
        ParsedSymbol s = items[k];
        uint64_t end = pos + symbol_length(s);
        if (end > quiet_end) break;
        pos = end;
        b.sym_buf[n] = static_cast<uint8_t>(s.lc);
        if (s.dist == 0) {
            lit[s.lc].weight++;
        } else {
            unsigned dm = s.dist - 1u;
            lit[257 + code_lookup.len_symbol_of[s.lc]].weight++;
            dist[code_lookup.dist_symbol_of[dm < 256 ? dm : 256 + (dm >> 7)]].weight++;
            b.dist_buf[dc++] = static_cast<uint16_t>(dm);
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

// Replays symbols from..to-1 of a list; the first starts at start. Most
// go through the tally alone; those where the one-thread loop would refill
// or weigh the block's end go one at a time.
void replay_list(Replay& r, const SymbolList& list, size_t from, size_t to, uint64_t start) {
    size_t k = from;
    while (k < to) {
        size_t quiet_to = quiet_room(r.d->block) < to - k ? k + quiet_room(r.d->block) : to;
        k = tally_quiet(*r.d, list.items, k, quiet_to, start, r.quiet_end);
        if (k == to) break;
        ParsedSymbol s = list.items[k++];
        replay_symbol(r, start, s.dist, s.lc);
        start += symbol_length(s);
    }
}

// Where the next symbol a parse emits starts.
uint64_t next_symbol_start(const LazyCompressor& d, const PieceCursor& c) {
    return piece_position(d, c) - (c.literal_pending != 0 ? 1 : 0);
}

// The parse that is the one-thread parse, and where it stands.
struct Truth {
    LazyCompressor* d;
    PieceCursor* cursor;
    SymbolList* symbols;
};

// Replays what the true parse emitted; pending: the literal before pos too.
void replay_truth(Replay& r, Truth& t, uint64_t pos, bool pending) {
    replay_list(r, *t.symbols, 0, t.symbols->count, t.symbols->origin);
    if (pending) replay_symbol(r, pos - 1, 0, *copied_input(*r.pipeline, pos - 1, pos));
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
        t.symbols->origin = next_symbol_start(*t.d, *t.cursor);
        const FreshMark* met = nullptr;
        PieceStop stop = piece_parse(*t.d, *t.cursor, {slot_end, false, nullptr, &s.fresh}, *t.symbols, &met);
        uint64_t now = piece_position(*t.d, *t.cursor);
        stats.sequential_bytes += now - pos;
        if (stop == PieceStop::met) {
            replay_truth(r, t, now, t.cursor->literal_pending != 0 && t.cursor->cur_len < min_match);
            replay_list(r, s.symbols, met->count + met->pending, s.symbols.count, met->pos);
            stats.joined_bytes += slot_end - now;
            t = {s.d, &s.cursor, &s.symbols};
            return;
        }
        replay_list(r, *t.symbols, 0, t.symbols->count, t.symbols->origin);
        t.symbols->count = 0;
        if (stop == PieceStop::end) break;
    }
}

// Keeps the true parse in carry: takes over the storage of the slot it lives
// in, and leaves carry's there for the slot's next piece.
void carry_over(Slot& carry, Truth& truth, Slot& from) {
    if (truth.d == from.d) {
        LazyCompressor* spare = carry.d;
        carry.d = from.d;
        from.d = spare;
        carry.cursor = from.cursor;
    }
    carry.cursor.source.context = &carry.cursor;
    carry.d->source = &carry.cursor.source;
    carry.symbols.count = 0;
    truth = {carry.d, &carry.cursor, &carry.symbols};
}

// The slots for a thread count: enough launched pieces that no thread
// waits for one while the main thread joins.
unsigned pipeline_slots(unsigned threads) { return 2 * threads + 2; }

// Input a piece's parse reads past its stop: the window ahead of its last
// position.
constexpr uint64_t piece_overrun = lz_window_size + 2 * max_match;

// How one input is split into pieces.
struct Split {
    uint64_t piece_size;
    uint64_t split_end;  // the pieces end here; the rest is compressed in order
    uint64_t pieces;
    unsigned slot_count;
};

// The slots, one more that carries the true parse from a piece to the next,
// and a copy more than slots; false when memory runs out.
bool pipeline_open(Pipeline& p, const Split& split, int level) {
    const unsigned slot_count = split.slot_count;
    const size_t symbol_capacity = split.piece_size + 2 * max_match + 16;
    const size_t fresh_capacity = split.piece_size / 256 + 16;
    const size_t copy_capacity = split.piece_size + half_window + piece_overrun;
    p.slots = static_cast<Slot*>(calloc(slot_count + 1, sizeof(Slot)));
    p.copies = static_cast<PieceCopy*>(calloc(slot_count + 1, sizeof(PieceCopy)));
    p.finished = static_cast<uint32_t*>(calloc(slot_count, sizeof(uint32_t)));
    p.slot_count = slot_count;
    bool ok = p.slots != nullptr && p.copies != nullptr && p.finished != nullptr;
    for (unsigned k = 0; ok && k <= slot_count; k++) {
        Slot& s = p.slots[k];
        s.d = lazy_create();
        s.symbols.items = static_cast<ParsedSymbol*>(malloc(symbol_capacity * sizeof(ParsedSymbol)));
        s.symbols.capacity = symbol_capacity;
        s.fresh.items = static_cast<FreshMark*>(malloc(fresh_capacity * sizeof(FreshMark)));
        s.fresh.capacity = fresh_capacity;
        p.copies[k].bytes = static_cast<uint8_t*>(malloc(copy_capacity));
        s.level = level;
        ok = s.d != nullptr && s.symbols.items != nullptr && s.fresh.items != nullptr && p.copies[k].bytes != nullptr;
    }
    return ok;
}

void pipeline_close(Pipeline& p) {
    for (unsigned k = 0; p.slots != nullptr && k <= p.slot_count; k++) {
        lazy_free(p.slots[k].d);
        free(p.slots[k].symbols.items);
        free(p.slots[k].fresh.items);
        if (p.copies != nullptr) free(p.copies[k].bytes);
    }
    free(p.slots);
    free(p.copies);
    free(p.finished);
}

// The main thread's side: hands out the pieces, joins their parses and
// replays the joined symbols into the one-thread block collector.
struct Joiner {
    Pipeline* p;
    Split split;
    PieceInput* in;
    const InputFeed& feed;
    PieceInput tail;  // the input in memory without the rest, for the true parse's last steps
    Replay r;
    Truth truth;
    bool first_read;
    ParallelStats stats;
};

// The one-thread run's first read.
void first_window(Joiner& j) {
    const PieceInput& in = *j.in;
    j.r.filled = in.ended && in.available < lz_window_size ? in.available : lz_window_size;
    set_quiet_end(j.r);
    j.first_read = false;
}

// Reads piece k's input and hands it to the threads; false when the input
// ended before it.
bool launch(Joiner& j, uint64_t k) {
    PieceInput& in = *j.in;
    const uint64_t piece_size = j.split.piece_size;
    Slot& s = j.p->slots[k % j.split.slot_count];
    PieceCopy& copy = j.p->copies[k % (j.split.slot_count + 1)];
    uint64_t start = k * piece_size;
    uint64_t stop = (k + 1) * piece_size < j.split.split_end ? (k + 1) * piece_size : j.split.split_end;
    uint64_t want = stop + piece_overrun;
    // Several pieces a read. The joins read the copies, so the feed keeps
    // only what the in-order end may need: a window and a half before the
    // piece before this one, where its window may start.
    if (in.available < want && !in.ended) {
        uint64_t keep = start > piece_size + lz_window_size + half_window
                            ? start - piece_size - lz_window_size - half_window
                            : 0;
        j.feed.fill(j.feed.context, in, keep, want + (j.split.slot_count + 2) * piece_size);
    }
    if (j.first_read) first_window(j);
    if (in.available < (in.ended ? stop + lz_window_size : want)) return false;
    uint64_t from = start < lz_window_size ? 0 : start - half_window;
    uint64_t to = want < in.available ? want : in.available;
    memcpy(copy.bytes, in.data + (from - in.offset), to - from);
    copy.input = {copy.bytes, from, to, in.ended && to == in.available, nullptr};
    s.input = &copy.input;
    s.start = start;
    s.stop = stop;
    store_release(j.p->finished[k % j.split.slot_count], 0);
    store_release(j.p->ready, j.p->ready + 1);
    work_dispatch(j.p->queue, 1);
    return true;
}

// Joins the pieces in order, keeping every slot busy meanwhile.
void join_pieces(Joiner& j) {
    Pipeline& p = *j.p;
    const unsigned slot_count = j.split.slot_count;
    Slot& carry = p.slots[slot_count];
    uint64_t launchable = j.split.pieces;
    for (uint64_t k = 0; k < launchable; k++) {
        for (uint64_t next = p.ready; next < launchable && next < k + slot_count; next++)
            if (!launch(j, next)) launchable = next;
        if (k >= launchable) break;
        Slot& s = p.slots[k % slot_count];
        work_wait_while(p.queue, p.finished[k % slot_count], 0);
        if (k == 0) {
            replay_list(j.r, s.symbols, 0, s.symbols.count, s.symbols.origin);
            j.stats.joined_bytes += piece_position(*s.d, s.cursor);
            j.truth = {s.d, &s.cursor, &s.symbols};
        } else {
            // The true parse reads on in this piece's copy, which holds its
            // window: it left the last one at that piece's end.
            j.truth.cursor->in = s.input;
            join_slot(j.r, j.truth, s, j.stats);
        }
        carry_over(carry, j.truth, s);
    }
}

// On to a fresh position, then one thread to the end.
void finish_in_order(Joiner& j, const ParallelPlan& plan) {
    PieceInput& in = *j.in;
    Truth& truth = j.truth;
    if (j.first_read) first_window(j);
    j.feed.fill(j.feed.context, in, j.r.base, ~uint64_t{0});
    uint64_t at = 0;
    if (truth.d != nullptr) {
        j.tail = in;
        j.tail.rest = nullptr;
        truth.cursor->in = &j.tail;
        uint64_t pos = piece_position(*truth.d, *truth.cursor);
        truth.symbols->count = 0;
        truth.symbols->origin = next_symbol_start(*truth.d, *truth.cursor);
        (void)piece_parse(*truth.d, *truth.cursor, {pos, true, nullptr, nullptr}, *truth.symbols, nullptr);
        at = piece_position(*truth.d, *truth.cursor);
        replay_truth(j.r, truth, at, truth.cursor->literal_pending != 0);
        model_refill(j.r, at);
    }
    j.stats.sequential_bytes += (in.ended ? in.available : plan.expected_size) - at;
    Replay& r = j.r;
    ResumePoint point = {&in, at, r.base, r.filled, r.input_done, r.block_origin, plan.level};
    compress_from(*r.d, point);
}

}  // namespace

// The pieces launched ahead of the one joined and the window before it, and
// room to read a few pieces at once.
uint64_t parallel_input_span(unsigned threads, uint64_t piece_size) {
    return (pipeline_slots(threads) + 4) * piece_size + 8 * lz_window_size;
}

bool deflate_parallel(LazyCompressor& d, PieceInput& in, const ParallelPlan& plan, ByteSink& sink,
                      ParallelStats* stats_out) {
    Split split;
    split.piece_size = plan.piece_size < parallel_min_piece ? parallel_min_piece : plan.piece_size;
    split.split_end = plan.expected_size > ordered_tail ? plan.expected_size - ordered_tail : 0;
    split.pieces = (split.split_end + split.piece_size - 1) / split.piece_size;
    split.slot_count = pipeline_slots(plan.threads < 1 ? 1 : plan.threads);
    if (split.pieces < 2 || split.pieces >= work_closing_bit) return false;

    Pipeline p = {};
    work_init(p.queue, run_job, &p);
    const unsigned threads = plan.threads < 1 ? 1 : plan.threads;
    // Blocks are written in a small fraction of a piece's time: a few slots
    // keep the threads from waiting on the main thread's appends.
    const unsigned block_slots = threads + 2 < 6 ? threads + 2 : 6;
    bool ok = pipeline_open(p, split, plan.level) && block_jobs_open(p.blocks, block_slots, p.queue);
    ParallelStats stats = {0, 0};
    if (ok) {
        // The main thread is one of the threads.
        unsigned helpers = threads - 1;
        (void)work_start(p.queue, helpers < split.slot_count ? helpers : split.slot_count);
        bits_begin(d.bits, sink);
        block_reset(d);
        d.match.engine_level = plan.level;
        Replay replay = {&d, &p.blocks, &in, &p, 0, 0, 0, 0, 0};
        Joiner j = {&p, split, &in, *plan.feed, in, replay, {nullptr, nullptr, nullptr}, true, {0, 0}};
        join_pieces(j);
        // The rest goes out in order, here, after the blocks handed out.
        block_jobs_drain(p.blocks, d);
        j.r.blocks = nullptr;
        work_close(p.queue);
        finish_in_order(j, plan);
        stats = j.stats;
    }
    block_jobs_close(p.blocks);
    pipeline_close(p);
    if (stats_out != nullptr) *stats_out = stats;
    return ok;
}

void keep_whole_input(void*, PieceInput&, uint64_t, uint64_t) {}

bool deflate_parallel(LazyCompressor& d, const uint8_t* input, uint64_t size, ByteSink& sink,
                      const ParallelPlan& plan, ParallelStats* stats) {
    PieceInput in = {input, 0, size, true, nullptr};
    InputFeed feed = {keep_whole_input, nullptr};
    ParallelPlan whole = plan;
    whole.expected_size = size;
    whole.feed = &feed;
    return deflate_parallel(d, in, whole, sink, stats);
}

}  // namespace sxpak
