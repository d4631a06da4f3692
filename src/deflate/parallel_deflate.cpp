#include "deflate/parallel_deflate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "base/shared_word.h"
#include "deflate/deflater.h"
#include "deflate/piece_parse.h"

namespace sxpak {

namespace {

// The end of the input is compressed in order: the bytes past it that the
// search reads depend on when the one-thread window slid.
constexpr uint64_t tail_span = 2 * lz_window_size;

struct Slot {
    Deflater* d;
    PieceCursor cursor;
    SymbolList symbols;
    FreshList fresh;
    // The piece's input and the bytes around it that its parse reads, copied
    // so that the input can be read on meanwhile.
    PieceInput input;
    uint8_t* copy;
    uint64_t start;
    uint64_t stop;
    int level;
};

void parse_slot(Slot& s) {
    s.symbols.count = 0;
    s.symbols.origin = s.start;
    s.fresh.count = 0;
    piece_begin(*s.d, s.cursor, s.input, s.start, s.level);
    (void)piece_parse(*s.d, s.cursor, s.stop, false, s.symbols, &s.fresh, nullptr, nullptr);
}

// Pieces in order, piece k in slot k % slot_count: launched ones wait for a
// thread, taken ones are being parsed, finished ones wait to be joined. The
// main thread launches and joins, and parses when the piece it would join
// is not ready yet.
constexpr uint32_t closing_bit = 1u << 31;

struct Pipeline {
    Slot* slots;
    unsigned slot_count;
    uint32_t launched;      // shared: pieces whose input is in their slot, and closing_bit at the end
    uint32_t taken;         // shared: pieces a thread has started
    uint32_t* finished;     // shared, by slot: its piece is parsed
    uint32_t idle_helpers;  // shared: helpers asleep on launched
    uint32_t main_asleep;   // shared: 1 while the main thread sleeps on a finished word
};

// Takes the next launched piece; false when there is none.
bool take_piece(Pipeline& p, Slot*& slot) {
    uint32_t t = __atomic_load_n(&p.taken, __ATOMIC_RELAXED);
    do {
        if (t == (load_acquire(p.launched) & ~closing_bit)) return false;
    } while (!__atomic_compare_exchange_n(&p.taken, &t, t + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    slot = &p.slots[t % p.slot_count];
    return true;
}

void parse_taken(Pipeline& p, Slot& slot) {
    parse_slot(slot);
    uint32_t& finished = p.finished[&slot - p.slots];
    set_and_wake(finished, 1, p.main_asleep);
}

void* help_pipeline(void* context) {
    auto& p = *static_cast<Pipeline*>(context);
    for (;;) {
        Slot* slot;
        uint32_t seen = load_acquire(p.launched);
        if (take_piece(p, slot))
            parse_taken(p, *slot);
        else if (seen & closing_bit)
            return nullptr;
        else
            sleep_while(p.launched, seen, p.idle_helpers);
    }
}

// The one-thread run's block collector, fed the joined symbols: where its
// window stood tells whether a block's bytes were still there to be stored.
struct Replay {
    Deflater* d;
    const PieceInput* in;
    uint64_t base;
    uint64_t filled;
    int input_done;
    uint64_t block_origin;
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

// Replays symbols from..to-1 of a list; the first starts at start.
void replay_list(Replay& r, const SymbolList& list, size_t from, size_t to, uint64_t start) {
    for (size_t k = from; k < to; k++) {
        ParsedSymbol s = list.items[k];
        replay_symbol(r, start, s.dist, s.lc);
        start += symbol_length(s);
    }
}

// Where the next symbol a parse emits starts.
uint64_t next_symbol_start(const Deflater& d, const PieceCursor& c) {
    return piece_position(d, c) - (c.literal_pending != 0 ? 1 : 0);
}

// The parse that is the one-thread parse, and where it stands.
struct Truth {
    Deflater* d;
    PieceCursor* cursor;
    SymbolList* symbols;
};

// Replays what the true parse emitted; pending: the literal before pos too.
void replay_truth(Replay& r, Truth& t, uint64_t pos, bool pending) {
    replay_list(r, *t.symbols, 0, t.symbols->count, t.symbols->origin);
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
        t.symbols->origin = next_symbol_start(*t.d, *t.cursor);
        const FreshMark* met = nullptr;
        PieceStop stop = piece_parse(*t.d, *t.cursor, slot_end, false, *t.symbols, nullptr, &s.fresh, &met);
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
void carry_over(Slot& carry, Truth& truth, Slot& from, const PieceInput& shared) {
    if (truth.d == from.d) {
        Deflater* spare = carry.d;
        carry.d = from.d;
        from.d = spare;
        carry.cursor = from.cursor;
    }
    // Past its piece the true parse reads the input in memory.
    carry.cursor.in = &shared;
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

}  // namespace

uint64_t parallel_input_span(unsigned threads, uint64_t piece_size) {
    return 2 * (pipeline_slots(threads) + 2) * piece_size + 8 * lz_window_size;
}

bool deflate_parallel(Deflater& d, PieceInput& in, const InputFeed& feed, uint64_t size, ByteSink& sink, int level,
                      unsigned threads, uint64_t piece_size, ParallelStats* stats_out) {
    ParallelStats stats = {0, 0};
    if (level < 1 || level > 9) return false;
    if (piece_size < parallel_min_piece) piece_size = parallel_min_piece;
    if (threads < 1) threads = 1;
    uint64_t split_end = size > tail_span ? size - tail_span : 0;
    uint64_t pieces = (split_end + piece_size - 1) / piece_size;
    if (pieces < 2 || pieces >= closing_bit) return false;

    // The slots, and one that carries the true parse from a piece to the
    // next.
    unsigned slot_count = pipeline_slots(threads);
    size_t symbol_capacity = piece_size + 2 * max_match + 16;
    size_t fresh_capacity = piece_size / 256 + 16;
    size_t copy_capacity = piece_size + half_window + piece_overrun;
    // What the true parse reads: the input in memory without the rest, which
    // only the end reads.
    PieceInput shared = in;
    Pipeline p = {};
    p.slots = static_cast<Slot*>(calloc(slot_count + 1, sizeof(Slot)));
    p.finished = static_cast<uint32_t*>(calloc(slot_count, sizeof(uint32_t)));
    p.slot_count = slot_count;
    auto* helpers = static_cast<pthread_t*>(malloc(threads * sizeof(pthread_t)));
    unsigned helper_count = 0;
    bool ok = p.slots != nullptr && p.finished != nullptr && helpers != nullptr;
    for (unsigned k = 0; ok && k <= slot_count; k++) {
        Slot& s = p.slots[k];
        s.d = deflater_create();
        s.symbols.items = static_cast<ParsedSymbol*>(malloc(symbol_capacity * sizeof(ParsedSymbol)));
        s.symbols.capacity = symbol_capacity;
        s.fresh.items = static_cast<FreshMark*>(malloc(fresh_capacity * sizeof(FreshMark)));
        s.fresh.capacity = fresh_capacity;
        s.copy = k < slot_count ? static_cast<uint8_t*>(malloc(copy_capacity)) : nullptr;
        s.level = level;
        ok = s.d != nullptr && s.symbols.items != nullptr && s.fresh.items != nullptr &&
             (k == slot_count || s.copy != nullptr);
    }

    if (ok) {
        // The main thread is one of the threads.
        while (helper_count + 1 < threads && helper_count < slot_count &&
               pthread_create(&helpers[helper_count], nullptr, help_pipeline, &p) == 0)
            helper_count++;

        bits_begin(d.bits, sink);
        block_reset(d);
        d.match.engine_level = level;
        Replay r = {&d, &in, 0, 0, 0, 0};
        Slot& carry = p.slots[slot_count];
        Truth truth = {nullptr, nullptr, nullptr};
        uint64_t launchable = pieces;
        bool first_read = true;

        // Reads piece k's input and hands it to the threads; false when the
        // input ended before it.
        uint64_t read_ahead = (slot_count + 2) * piece_size;
        auto launch = [&](uint64_t k) {
            Slot& s = p.slots[k % slot_count];
            uint64_t start = k * piece_size;
            uint64_t stop = (k + 1) * piece_size < split_end ? (k + 1) * piece_size : split_end;
            uint64_t want = stop + piece_overrun;
            // Several pieces a read: the feed moves what it keeps each time.
            if (in.available < want && !in.ended) {
                feed.fill(feed.context, in, r.base, want + read_ahead);
                shared = in;
                shared.rest = nullptr;
            }
            if (first_read) {
                // The one-thread run's first read.
                r.filled = in.ended && in.available < lz_window_size ? in.available : lz_window_size;
                first_read = false;
            }
            if (in.available < (in.ended ? stop + lz_window_size : want)) return false;
            uint64_t from = start < lz_window_size ? 0 : start - half_window;
            uint64_t to = want < in.available ? want : in.available;
            memcpy(s.copy, in.data + (from - in.offset), to - from);
            s.input = {s.copy, from, to, in.ended && to == in.available, nullptr};
            s.start = start;
            s.stop = stop;
            store_release(p.finished[k % slot_count], 0);
            set_and_wake(p.launched, static_cast<uint32_t>(k + 1), p.idle_helpers);
            return true;
        };

        for (uint64_t k = 0; k < launchable; k++) {
            // Keeps every slot busy.
            for (uint64_t next = load_acquire(p.launched); next < launchable && next < k + slot_count; next++)
                if (!launch(next)) launchable = next;
            if (k >= launchable) break;
            Slot& s = p.slots[k % slot_count];
            uint32_t& finished = p.finished[k % slot_count];
            while (load_acquire(finished) == 0) {
                Slot* other;
                if (take_piece(p, other))
                    parse_taken(p, *other);
                else
                    sleep_while(finished, 0, p.main_asleep);
            }
            if (k == 0) {
                replay_list(r, s.symbols, 0, s.symbols.count, s.symbols.origin);
                stats.joined_bytes += piece_position(*s.d, s.cursor);
                truth = {s.d, &s.cursor, &s.symbols};
            } else {
                join_slot(r, truth, s, stats);
            }
            carry_over(carry, truth, s, shared);
        }

        store_release(p.launched, load_acquire(p.launched) | closing_bit);
        wake_all(p.launched);
        for (unsigned k = 0; k < helper_count; k++) pthread_join(helpers[k], nullptr);
        if (first_read) r.filled = in.ended && in.available < lz_window_size ? in.available : lz_window_size;

        // On to a fresh position, then one thread to the end.
        uint64_t at = 0;
        if (truth.d != nullptr) {
            uint64_t pos = piece_position(*truth.d, *truth.cursor);
            truth.symbols->count = 0;
            truth.symbols->origin = next_symbol_start(*truth.d, *truth.cursor);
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

    for (unsigned k = 0; p.slots != nullptr && k <= slot_count; k++) {
        deflater_free(p.slots[k].d);
        free(p.slots[k].symbols.items);
        free(p.slots[k].fresh.items);
        free(p.slots[k].copy);
    }
    free(p.slots);
    free(p.finished);
    free(helpers);
    if (stats_out != nullptr) *stats_out = stats;
    return ok;
}

void keep_whole_input(void*, PieceInput&, uint64_t, uint64_t) {}

bool deflate_parallel(Deflater& d, const uint8_t* input, uint64_t size, ByteSink& sink, int level, unsigned threads,
                      uint64_t piece_size, ParallelStats* stats) {
    PieceInput in = {input, 0, size, true, nullptr};
    InputFeed feed = {keep_whole_input, nullptr};
    return deflate_parallel(d, in, feed, size, sink, level, threads, piece_size, stats);
}

namespace {

// A span of a round and, once compressed, what it wrote from bit 0.
struct SpanJob {
    const uint8_t* data;
    size_t history, length;
    bool last;
    uint8_t* out;  // optimal_out_capacity bytes
    size_t out_len;
    uint32_t acc;  // then fill bits
    unsigned fill;
    bool position_matters;
};

struct Round {
    SpanJob* jobs;
    uint32_t count;
    uint32_t next;  // the next job to take
};

struct SpanWorker {
    Round* round;
    Optimizer* z;
};

// Takes the round's spans one after the other until none is left.
void* compress_spans(void* context) {
    auto* w = static_cast<SpanWorker*>(context);
    Optimizer& z = *w->z;
    for (uint32_t k; (k = take_next(w->round->next)) < w->round->count;) {
        SpanJob& job = w->round->jobs[k];
        optimal_compress_span(z, job.data, job.history, job.length, job.last);
        job.out_len = optimal_take(z);
        memcpy(job.out, z.out, job.out_len);
        job.acc = static_cast<uint32_t>(z.acc);
        job.fill = z.fill;
        job.position_matters = z.position_matters;
        z.acc = 0;
        z.fill = 0;
    }
    return nullptr;
}

// Spans a thread takes in a round: enough that one slow span leaves the
// others little to wait for.
constexpr unsigned spans_per_thread = 4;

}  // namespace

unsigned optimal_threads(uint64_t size, unsigned threads) {
    uint64_t spans = (size + optimal_span - 1) / optimal_span;
    return threads < spans ? threads : static_cast<unsigned>(spans);
}

uint64_t optimal_input_span(unsigned threads) {
    return optimal_history + uint64_t{spans_per_thread} * threads * optimal_span + 1;
}

bool optimal_parallel(Optimizer& z, PieceInput& in, const InputFeed& feed, uint64_t size, ByteSink& sink,
                      unsigned threads) {
    threads = optimal_threads(size, threads);
    if (threads < 2) return false;
    const unsigned slots = spans_per_thread * threads;
    auto* helpers = static_cast<Optimizer*>(calloc(threads - 1, sizeof(Optimizer)));
    auto* workers = static_cast<SpanWorker*>(malloc(threads * sizeof(SpanWorker)));
    auto* ids = static_cast<pthread_t*>(malloc(threads * sizeof(pthread_t)));
    auto* started = static_cast<bool*>(malloc(threads));
    auto* jobs = static_cast<SpanJob*>(calloc(slots, sizeof(SpanJob)));
    unsigned opened = 0, outputs = 0;
    bool ok = helpers != nullptr && workers != nullptr && ids != nullptr && started != nullptr && jobs != nullptr;
    while (ok && opened < threads - 1) ok = optimal_open(helpers[opened++], z.level);
    while (ok && outputs < slots) ok = (jobs[outputs++].out = static_cast<uint8_t*>(malloc(optimal_out_capacity))) != nullptr;

    Round round = {jobs, 0, 0};
    for (unsigned k = 0; k < threads; k++) workers[k] = {&round, k == 0 ? &z : &helpers[k - 1]};
    // z's output is the stream's.
    z.out_len = 0;
    z.acc = 0;
    z.fill = 0;
    for (uint64_t start = 0; ok;) {
        // A round takes the spans in memory; a span ends the stream when the
        // input ends within it, as in the one-thread loop.
        feed.fill(feed.context, in, start - std::min<uint64_t>(start, optimal_history),
                  start + uint64_t{slots} * optimal_span + 1);
        unsigned count = 0;
        bool finished = false;
        while (count < slots && !finished) {
            uint64_t at = start + uint64_t{count} * optimal_span;
            SpanJob& job = jobs[count++];
            job.length = static_cast<size_t>(std::min<uint64_t>(in.available - at, optimal_span));
            job.history = static_cast<size_t>(std::min<uint64_t>(at, optimal_history));
            job.data = in.data + (at - job.history - in.offset);
            job.last = finished = in.ended && at + job.length == in.available;
        }
        round.count = count;
        round.next = 0;
        // z compresses spans too, from bit 0: the stream's pending bits
        // wait aside.
        const uint64_t pending = z.acc;
        const unsigned pending_fill = z.fill;
        z.acc = 0;
        z.fill = 0;
        for (unsigned k = 1; k < threads; k++)
            started[k] = pthread_create(&ids[k], nullptr, compress_spans, &workers[k]) == 0;
        compress_spans(&workers[0]);
        for (unsigned k = 1; k < threads; k++)
            if (started[k]) pthread_join(ids[k], nullptr);
        z.acc = pending;
        z.fill = pending_fill;
        for (unsigned k = 0; k < count; k++) {
            SpanJob& job = jobs[k];
            // A span with a block that may be stored is compressed again
            // where the stream is not at a byte's start.
            if (!job.position_matters || z.fill % 8 == 0)
                optimal_append(z, job.out, job.out_len, job.acc, job.fill);
            else
                optimal_compress_span(z, job.data, job.history, job.length, job.last);
            optimal_drain(z, sink);
        }
        if (finished) break;
        start += uint64_t{count} * optimal_span;
    }
    if (ok) {
        optimal_align(z);
        optimal_drain(z, sink);
    }

    for (unsigned k = 0; k < opened; k++) optimal_close(helpers[k]);
    for (unsigned k = 0; k < outputs; k++) free(jobs[k].out);
    free(helpers);
    free(workers);
    free(ids);
    free(started);
    free(jobs);
    return ok;
}

}  // namespace sxpak
