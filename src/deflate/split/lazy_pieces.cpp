#include "deflate/split/lazy_pieces.h"

#include <cstdlib>
#include <cstring>

#include "base/shared_word.h"
#include "parallel/work_queue.h"
#include "deflate/lazy/lazy_compressor.h"
#include "deflate/lazy/block_collector.h"
#include "deflate/lazy/lazy_parse.h"
#include "deflate/split/block_jobs.h"
#include "deflate/split/replay.h"

namespace sxpak {

namespace {

// The end of the input is compressed in order: the bytes past it that the
// search reads depend on when the one-thread window slid.
constexpr uint64_t ordered_tail = 2 * lz_window_size;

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
    PieceCopy* copies;   // piece k's in copies[k % (slot_count + 1)]
    uint8_t* tail;       // the input the in-order end starts from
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
    if (pending) replay_symbol(r, pos - 1, 0, *copied_input(r.copies, pos - 1, pos));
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

// The in-order end starts at most a window before the last piece joined and
// goes on from the input read for the pieces, at most a piece and two
// windows on; its first steps read up to a window and a little further.
constexpr uint64_t tail_capacity(uint64_t piece_size) { return piece_size + 4 * lz_window_size; }

// How one input is split into pieces.
struct Split {
    uint64_t piece_size;
    uint64_t split_end;  // the pieces end here; the rest is compressed in order
    uint64_t whole;      // pieces of piece_size; after them, of a quarter of it
    uint64_t pieces;
    unsigned slot_count;
};

// The last whole piece and the rest after it go in quarters, so that the
// threads run out of pieces together rather than one waiting a piece's time
// for the other. Quarters smaller than the least piece are not made.
void split_input(Split& split) {
    const uint64_t size = split.piece_size;
    const uint64_t full = split.split_end / size;
    split.whole = size / 4 >= parallel_min_piece && full >= 2 ? full - 1 : ~uint64_t{0};
    if (split.whole == ~uint64_t{0})
        split.pieces = (split.split_end + size - 1) / size;
    else
        split.pieces = split.whole + (split.split_end - split.whole * size + size / 4 - 1) / (size / 4);
}

uint64_t piece_start(const Split& split, uint64_t k) {
    if (k <= split.whole) return k * split.piece_size;
    return split.whole * split.piece_size + (k - split.whole) * (split.piece_size / 4);
}

// The slots, one more that carries the true parse from a piece to the next,
// a copy more than slots and the in-order end's start; false when memory
// runs out.
bool pipeline_open(Pipeline& p, const Split& split, int level) {
    const unsigned slot_count = split.slot_count;
    const size_t symbol_capacity = split.piece_size + 2 * max_match + 16;
    const size_t fresh_capacity = split.piece_size / 256 + 16;
    const size_t copy_capacity = split.piece_size + half_window + piece_overrun;
    p.slots = static_cast<Slot*>(calloc(slot_count + 1, sizeof(Slot)));
    p.copies = static_cast<PieceCopy*>(calloc(slot_count + 1, sizeof(PieceCopy)));
    p.finished = static_cast<uint32_t*>(calloc(slot_count, sizeof(uint32_t)));
    p.slot_count = slot_count;
    p.tail = static_cast<uint8_t*>(malloc(tail_capacity(split.piece_size)));
    bool ok = p.slots != nullptr && p.copies != nullptr && p.finished != nullptr && p.tail != nullptr;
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
    free(p.tail);
    free(p.finished);
}

// The main thread's side: hands out the pieces, joins their parses and
// replays the joined symbols into the one-thread block collector.
struct Joiner {
    Pipeline* p;
    Split split;
    PieceCursor reader;    // reads the input into the copies, in order
    uint64_t input_size;   // input_size_unknown until the reader met the input's end
    PieceInput tail;       // the in-order end's input: the tail buffer, then the rest
    PieceInput tail_held;  // the same without the rest, for the true parse's last steps
    Replay r;
    Truth truth;
    bool first_read;
    ParallelStats stats;
};

// The one-thread run's first read.
void first_window(Joiner& j) {
    j.r.filled = j.input_size < lz_window_size ? j.input_size : lz_window_size;
    set_quiet_end(j.r);
    j.first_read = false;
}

// Reads piece k's input into its copy and hands it to the threads; false
// when the input ended before the piece and the window after it.
bool launch(Joiner& j, uint64_t k) {
    Slot& s = j.p->slots[k % j.split.slot_count];
    PieceCopy& copy = j.p->copies[k % (j.split.slot_count + 1)];
    uint64_t start = piece_start(j.split, k);
    uint64_t next = piece_start(j.split, k + 1);
    uint64_t stop = next < j.split.split_end ? next : j.split.split_end;
    uint64_t want = stop + piece_overrun;
    uint64_t from = start < lz_window_size ? 0 : start - half_window;
    uint64_t read = j.reader.filled;
    // The last piece's copy ends a window and more past this one's start.
    if (k > 0) memcpy(copy.bytes, copied_input(j.r.copies, from, read), read - from);
    if (j.input_size == input_size_unknown && read < want) {
        unsigned size = static_cast<unsigned>(want - read);
        if (piece_read(&j.reader, copy.bytes + (read - from), size) < static_cast<int>(size))
            j.input_size = j.reader.filled;
    }
    const bool ended = j.input_size != input_size_unknown;
    uint64_t to = j.reader.filled;
    copy.input = {copy.bytes, from, to, ended, nullptr};
    if (j.first_read) first_window(j);
    if (to < (ended ? stop + lz_window_size : want)) return false;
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

// The in-order end's input from the one-thread window's start: what the
// copies hold, then more of the input.
void gather_tail(Joiner& j) {
    const uint64_t base = j.r.base;
    const uint64_t read = j.reader.filled;
    uint8_t* const tail = j.p->tail;
    if (read - base > tail_capacity(j.split.piece_size)) abort();  // the pieces' spans keep it within
    for (uint64_t q = base; q < read;) {
        const PieceInput& in = copy_holding(j.r.copies, q);
        uint64_t n = (in.available < read ? in.available : read) - q;
        memcpy(tail + (q - base), in.data + (q - in.offset), n);
        q += n;
    }
    uint64_t room = tail_capacity(j.split.piece_size) - (read - base);
    if (j.input_size == input_size_unknown &&
        piece_read(&j.reader, tail + (read - base), static_cast<unsigned>(room)) < static_cast<int>(room))
        j.input_size = j.reader.filled;
    j.tail = {tail, base, j.reader.filled, j.input_size != input_size_unknown, j.reader.in->rest};
    j.tail_held = j.tail;
    j.tail_held.rest = nullptr;
}

// On to a fresh position, then one thread to the end.
void finish_in_order(Joiner& j, const ParallelPlan& plan) {
    Truth& truth = j.truth;
    if (j.first_read) first_window(j);
    gather_tail(j);
    uint64_t at = 0;
    if (truth.d != nullptr) {
        truth.cursor->in = &j.tail_held;
        uint64_t pos = piece_position(*truth.d, *truth.cursor);
        truth.symbols->count = 0;
        truth.symbols->origin = next_symbol_start(*truth.d, *truth.cursor);
        (void)piece_parse(*truth.d, *truth.cursor, {pos, true, nullptr, nullptr}, *truth.symbols, nullptr);
        at = piece_position(*truth.d, *truth.cursor);
        replay_truth(j.r, truth, at, truth.cursor->literal_pending != 0);
        model_refill(j.r, at);
    }
    j.stats.sequential_bytes += (j.tail.ended ? j.tail.available : plan.expected_size) - at;
    Replay& r = j.r;
    ResumePoint point = {&j.tail, at, r.base, r.filled, r.input_done, r.block_origin, plan.level};
    compress_from(*r.d, point);
}

}  // namespace

uint64_t parallel_input_span() { return 4 * lz_window_size; }

bool deflate_parallel(LazyCompressor& d, PieceInput& in, const ParallelPlan& plan, ByteSink& sink,
                      ParallelStats* stats_out) {
    Split split;
    split.piece_size = plan.piece_size < parallel_min_piece ? parallel_min_piece : plan.piece_size;
    split.split_end = plan.expected_size > ordered_tail ? plan.expected_size - ordered_tail : 0;
    split_input(split);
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
        Joiner j = {};
        j.p = &p;
        j.split = split;
        j.reader = {{piece_read, &j.reader}, &in, 0, in.offset, 0, 0, 0};
        j.input_size = input_size_unknown;
        j.first_read = true;
        j.r = {&d, &p.blocks, &j.input_size, {p.copies, split.slot_count + 1}, 0, 0, 0, 0, 0};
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

bool deflate_parallel(LazyCompressor& d, const uint8_t* input, uint64_t size, ByteSink& sink, const ParallelPlan& plan,
                      ParallelStats* stats) {
    PieceInput in = {input, 0, size, true, nullptr};
    ParallelPlan whole = plan;
    whole.expected_size = size;
    return deflate_parallel(d, in, whole, sink, stats);
}

}  // namespace sxpak
