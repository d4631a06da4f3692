#include "deflate/split/optimal_spans.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/shared_word.h"
#include "parallel/work_queue.h"

namespace sxpak {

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

// The spans of a round as jobs of the work queue; the thread numbered w
// compresses with optimizers[w], and the main thread's is the stream's own.
struct Round {
    WorkQueue queue;
    SpanJob* jobs;
    unsigned slots;
    uint32_t first;     // the job number of jobs[0] in this round
    uint32_t finished;  // shared: the round's spans compressed
    Optimizer** optimizers;
};

void compress_span_job(void* context, uint32_t k, unsigned worker) {
    Round& r = *static_cast<Round*>(context);
    Optimizer& z = *r.optimizers[worker];
    SpanJob& job = r.jobs[k - r.first];
    optimal_compress_span(z, job.data, job.history, job.length, job.last);
    job.out_len = optimal_take(z);
    memcpy(job.out, z.out, job.out_len);
    job.acc = static_cast<uint32_t>(z.bits.acc);
    job.fill = z.bits.fill;
    job.position_matters = z.position_matters;
    bits_begin(z.bits, z.out_sink);
    work_signal_add(r.queue, r.finished, 1);
}

// Spans a thread takes in a round: enough that one slow span leaves the
// others little to wait for.
constexpr unsigned spans_per_thread = 4;

// The helpers' Optimizers (optimizers[1] on) and the spans' outputs; false
// when memory runs out.
bool round_open(Round& r, Optimizer& z, unsigned threads) {
    r.slots = spans_per_thread * threads;
    r.optimizers = static_cast<Optimizer**>(calloc(threads, sizeof(Optimizer*)));
    r.jobs = static_cast<SpanJob*>(calloc(r.slots, sizeof(SpanJob)));
    if (r.optimizers == nullptr || r.jobs == nullptr) return false;
    r.optimizers[0] = &z;
    for (unsigned k = 1; k < threads; k++) {
        // calloc'ed, so that a failed open leaves one that closes.
        r.optimizers[k] = static_cast<Optimizer*>(calloc(1, sizeof(Optimizer)));
        if (r.optimizers[k] == nullptr || !optimal_open(*r.optimizers[k], z.level)) return false;
    }
    for (unsigned k = 0; k < r.slots; k++)
        if ((r.jobs[k].out = static_cast<uint8_t*>(malloc(optimal_out_capacity))) == nullptr) return false;
    return true;
}

void round_close(Round& r, unsigned threads) {
    for (unsigned k = 1; r.optimizers != nullptr && k < threads; k++) {
        if (r.optimizers[k] != nullptr) optimal_close(*r.optimizers[k]);
        free(r.optimizers[k]);
    }
    for (unsigned k = 0; r.jobs != nullptr && k < r.slots; k++) free(r.jobs[k].out);
    free(r.optimizers);
    free(r.jobs);
}

// Compresses the round's count spans on the threads, z's among them; the
// stream's pending bits wait aside meanwhile, since z compresses from bit 0.
void run_round(Round& r, Optimizer& z, unsigned count) {
    const BitWriter pending = z.bits;
    bits_begin(z.bits, z.out_sink);
    r.first = work_dispatched(r.queue);
    store_release(r.finished, 0);
    work_dispatch(r.queue, count);
    for (uint32_t seen; (seen = load_acquire(r.finished)) != count;) work_wait_while(r.queue, r.finished, seen);
    z.bits = pending;
}

// Joins the round's spans to the stream bit to bit. A span with a block
// that may be stored is compressed again where the stream is not at a
// byte's start.
void join_round(const Round& r, Optimizer& z, unsigned count, ByteSink& sink) {
    for (unsigned k = 0; k < count; k++) {
        const SpanJob& job = r.jobs[k];
        if (!job.position_matters || z.bits.fill % 8 == 0)
            optimal_append(z, job.out, job.out_len, job.acc, job.fill);
        else
            optimal_compress_span(z, job.data, job.history, job.length, job.last);
        optimal_drain(z, sink);
    }
}

}  // namespace

unsigned optimal_threads(uint64_t size, unsigned threads) {
    uint64_t spans = (size + optimal_span - 1) / optimal_span;
    return threads < spans ? threads : static_cast<unsigned>(spans);
}

uint64_t optimal_input_span(unsigned threads) {
    return optimal_history + uint64_t{spans_per_thread} * threads * optimal_span + 1;
}

bool optimal_parallel(Optimizer& z, PieceInput& in, const ParallelPlan& plan, ByteSink& sink) {
    const InputFeed& feed = *plan.feed;
    const unsigned threads = optimal_threads(plan.expected_size, plan.threads);
    if (threads < 2) return false;
    Round r = {};
    work_init(r.queue, compress_span_job, &r);
    const bool ok = round_open(r, z, threads);
    if (ok) {
        (void)work_start(r.queue, threads - 1);
        // z's output is the stream's.
        z.out_sink.count = 0;
        bits_begin(z.bits, z.out_sink);
        for (uint64_t start = 0;;) {
            // A round takes the spans in memory; a span ends the stream when
            // the input ends within it, as in the one-thread loop.
            feed.fill(feed.context, in, start - std::min<uint64_t>(start, optimal_history),
                      start + uint64_t{r.slots} * optimal_span + 1);
            unsigned count = 0;
            bool finished = false;
            while (count < r.slots && !finished) {
                uint64_t at = start + uint64_t{count} * optimal_span;
                SpanJob& job = r.jobs[count++];
                job.length = static_cast<size_t>(std::min<uint64_t>(in.available - at, optimal_span));
                job.history = static_cast<size_t>(std::min<uint64_t>(at, optimal_history));
                job.data = in.data + (at - job.history - in.offset);
                job.last = finished = in.ended && at + job.length == in.available;
            }
            run_round(r, z, count);
            join_round(r, z, count, sink);
            if (finished) break;
            start += uint64_t{count} * optimal_span;
        }
        work_close(r.queue);
        optimal_align(z);
        optimal_drain(z, sink);
    }
    round_close(r, threads);
    return ok;
}

}  // namespace sxpak
