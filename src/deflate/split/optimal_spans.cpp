#include "deflate/split/optimal_spans.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/shared_word.h"
#include "parallel/work_queue.h"

namespace sxpak {

namespace {

// A span, its history copied beside it so that the input can be read on
// meanwhile, and what it wrote from bit 0 once compressed.
struct SpanSlot {
    uint8_t* input;  // optimal_history + optimal_span bytes
    size_t history, length;
    bool last;
    uint8_t* out;  // optimal_out_capacity bytes
    uint64_t out_bits;
    uint64_t stored_at;
    uint32_t finished;  // shared: the span is compressed
};

// Spans in order as jobs of the work queue, span k in slot k % slot_count.
// The workers compress them, worker w with optimizers[w - 1]; the main thread
// reads the input, hands the spans out and joins them, and nothing else.
struct Pipeline {
    WorkQueue queue;
    SpanSlot* slots;
    unsigned slot_count;
    Optimizer** optimizers;
    unsigned threads;
};

void compress_span_job(void* context, uint32_t k, unsigned worker) {
    Pipeline& p = *static_cast<Pipeline*>(context);
    Optimizer& z = *p.optimizers[worker - 1];
    SpanSlot& s = p.slots[k % p.slot_count];
    z.out_sink.count = 0;
    bits_begin(z.bits, z.out_sink);
    optimal_compress_span(z, s.input, s.history, s.length, s.last);
    const size_t whole = optimal_take(z);
    memcpy(s.out, z.out, whole);
    s.out[whole] = static_cast<uint8_t>(z.bits.acc);
    s.out_bits = uint64_t{whole} * 8 + z.bits.fill;
    s.stored_at = z.stored_at;
    // z is left empty, as the one-thread stream expects it.
    bits_begin(z.bits, z.out_sink);
    work_signal(p.queue, s.finished, 1);
}

// Slots enough that the workers find spans to compress while the main
// thread waits for the oldest.
unsigned pipeline_slots(unsigned threads) { return 2 * threads + 2; }

// The workers' Optimizers (z is the first) and the slots; false when
// memory runs out.
bool pipeline_open(Pipeline& p, Optimizer& z, unsigned threads) {
    p.threads = threads;
    p.slot_count = pipeline_slots(threads);
    p.optimizers = static_cast<Optimizer**>(calloc(threads, sizeof(Optimizer*)));
    p.slots = static_cast<SpanSlot*>(calloc(p.slot_count, sizeof(SpanSlot)));
    if (p.optimizers == nullptr || p.slots == nullptr) return false;
    p.optimizers[0] = &z;
    for (unsigned k = 1; k < threads; k++) {
        // calloc'ed, so that a failed open leaves one that closes.
        p.optimizers[k] = static_cast<Optimizer*>(calloc(1, sizeof(Optimizer)));
        if (p.optimizers[k] == nullptr || !optimal_open(*p.optimizers[k], z.level)) return false;
    }
    for (unsigned k = 0; k < p.slot_count; k++) {
        SpanSlot& s = p.slots[k];
        s.input = static_cast<uint8_t*>(malloc(optimal_history + optimal_span));
        s.out = static_cast<uint8_t*>(malloc(optimal_out_capacity));
        if (s.input == nullptr || s.out == nullptr) return false;
    }
    return true;
}

void pipeline_close(Pipeline& p) {
    for (unsigned k = 1; p.optimizers != nullptr && k < p.threads; k++) {
        if (p.optimizers[k] != nullptr) optimal_close(*p.optimizers[k]);
        free(p.optimizers[k]);
    }
    for (unsigned k = 0; p.slots != nullptr && k < p.slot_count; k++) {
        free(p.slots[k].input);
        free(p.slots[k].out);
    }
    free(p.optimizers);
    free(p.slots);
}

// Reads span k's input and hands it out; a span ends the stream when the
// input ends within it, as in the one-thread loop. Returns whether it did.
bool launch_span(Pipeline& p, PieceInput& in, const InputFeed& feed, uint64_t k) {
    const uint64_t at = k * optimal_span;
    const uint64_t history = std::min<uint64_t>(at, optimal_history);
    feed.fill(feed.context, in, at - history, at + optimal_span + 1);
    SpanSlot& s = p.slots[k % p.slot_count];
    s.history = static_cast<size_t>(history);
    s.length = static_cast<size_t>(std::min<uint64_t>(in.available - at, optimal_span));
    s.last = in.ended && at + s.length == in.available;
    memcpy(s.input, in.data + (at - history - in.offset), s.history + s.length);
    store_release(s.finished, 0);
    work_dispatch(p.queue, 1);
    return s.last;
}

// Keeps every slot busy, and joins the spans in order as they finish.
void run_pipeline(Pipeline& p, PieceInput& in, const InputFeed& feed, ByteSink& sink) {
    BitWriter bw;
    bits_begin(bw, sink);
    uint64_t launched = 0;
    bool ended = false;
    for (uint64_t joined = 0;; joined++) {
        for (; !ended && launched < joined + p.slot_count; launched++) ended = launch_span(p, in, feed, launched);
        if (joined == launched) break;
        SpanSlot& s = p.slots[joined % p.slot_count];
        work_sleep_while(p.queue, s.finished, 0);
        bits_append_padded(bw, s.out, s.out_bits, s.stored_at);
    }
    bits_align(bw);
}

}  // namespace

unsigned optimal_threads(uint64_t size, unsigned threads) {
    uint64_t spans = (size + optimal_span - 1) / optimal_span;
    return threads < spans ? threads : static_cast<unsigned>(spans);
}

uint64_t optimal_input_span() { return optimal_history + 2 * uint64_t{optimal_span} + 1; }

bool optimal_parallel(Optimizer& z, PieceInput& in, const ParallelPlan& plan, ByteSink& sink) {
    const unsigned threads = optimal_threads(plan.expected_size, plan.threads);
    if (threads < 2) return false;
    Pipeline p = {};
    work_init(p.queue, compress_span_job, &p);
    // Fewer workers than asked still make the same bytes.
    bool ok = pipeline_open(p, z, threads) && work_start(p.queue, threads) > 0;
    if (ok) run_pipeline(p, in, *plan.feed, sink);
    work_close(p.queue);
    pipeline_close(p);
    return ok;
}

void keep_whole_input(void*, PieceInput&, uint64_t, uint64_t) {}

}  // namespace sxpak
