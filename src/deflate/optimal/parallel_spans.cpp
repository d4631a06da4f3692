#include "deflate/optimal/parallel_spans.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "base/shared_word.h"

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
        job.acc = static_cast<uint32_t>(z.bits.acc);
        job.fill = z.bits.fill;
        job.position_matters = z.position_matters;
        bits_begin(z.bits, z.out_sink);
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

bool optimal_parallel(Optimizer& z, PieceInput& in, const ParallelPlan& plan, ByteSink& sink) {
    const InputFeed& feed = *plan.feed;
    const unsigned threads = optimal_threads(plan.expected_size, plan.threads);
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
    z.out_sink.count = 0;
    bits_begin(z.bits, z.out_sink);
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
        const BitWriter pending = z.bits;
        bits_begin(z.bits, z.out_sink);
        for (unsigned k = 1; k < threads; k++)
            started[k] = pthread_create(&ids[k], nullptr, compress_spans, &workers[k]) == 0;
        compress_spans(&workers[0]);
        for (unsigned k = 1; k < threads; k++)
            if (started[k]) pthread_join(ids[k], nullptr);
        z.bits = pending;
        for (unsigned k = 0; k < count; k++) {
            SpanJob& job = jobs[k];
            // A span with a block that may be stored is compressed again
            // where the stream is not at a byte's start.
            if (!job.position_matters || z.bits.fill % 8 == 0)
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
