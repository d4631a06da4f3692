/*
 * Drives the near-optimal compressor. optimal_open carves one allocation into every working array.
 * optimal_compress_span rebuilds the match tree from a span's history, then lists matches chunk by
 * chunk for compress_chunk to parse and emit. The output collects in z.out through z.bits, and
 * optimal_take and optimal_drain empty its whole bytes, leaving fewer than 8 bits pending.
 * optimal_stream runs this on one thread: it opens nothing itself, compresses spans in order, then
 * aligns and drains once more.
 */
#include "deflate/optimal/optimal.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "deflate/optimal/match_tree.h"
#include "deflate/optimal/parse.h"

namespace sxpak {

namespace {

// The stream reads this far past a span to know whether it is the last.
constexpr size_t span_lookahead = 65536;
constexpr size_t input_capacity = optimal_history + optimal_span + span_lookahead;


// A span's blocks always fit its output: it is never written out.
[[noreturn]] void span_output_overflow(void*, const uint8_t*, unsigned) { abort(); }

}  // namespace

size_t optimal_memory() {
    // Each term is one of optimal_open's cuts, so the count and the carving must change together.
    return sizeof(uint16_t) * (1u << hash3_bits) +
           sizeof(uint32_t) * (xlogx_size + 2 * tree_slots + (1u << hash4_bits) + match_capacity +
                               4 * (size_t{optimal_span} + 1) + size_t{hist_size} * max_units) +
           optimal_out_capacity + input_capacity;
}

bool optimal_open(Optimizer& z, int level) {
    // Starts from a zeroed handle, so a failed malloc leaves memory null and optimal_close can
    // still free it.
    z = Optimizer{};
    const Level& row_level = level_at(level);
    assert(row_level.optimal);
    z.level = level;
    z.effort = row_level.effort;
    // One allocation, cut in the order optimal_memory counts it.
    z.memory = malloc(optimal_memory());
    if (!z.memory) return false;
    auto* next = static_cast<uint8_t*>(z.memory);
    auto take = [&next](auto*& array, size_t count) {
        array = reinterpret_cast<std::remove_reference_t<decltype(array)>>(next);
        next += count * sizeof *array;
    };
    take(z.xlogx, xlogx_size);
    take(z.tree, 2 * tree_slots);
    take(z.heads4, 1u << hash4_bits);
    take(z.heads3, 1u << hash3_bits);
    take(z.matches, match_capacity);
    take(z.first_match, optimal_span + 1);
    take(z.cost, optimal_span + 1);
    take(z.choice, optimal_span + 1);
    take(z.best_choice, optimal_span + 1);
    take(z.unit_hist, size_t{hist_size} * max_units);
    take(z.out, optimal_out_capacity);
    take(z.input, input_capacity);
    // Entry n holds n times log2 n in sixteenths of a bit, e.g. n = 4 gives 4 × 32 = 128, so the
    // block chooser looks terms up instead of computing logarithms.
    for (uint32_t n = 0; n < xlogx_size; n++) z.xlogx[n] = n * log2_16(n);
    // The slack the bit writer stores into stays inside the output's room.
    z.out_sink = {z.out, static_cast<unsigned>(optimal_out_capacity - sink_slack), 0, span_output_overflow, nullptr};
    bits_begin(z.bits, z.out_sink);
    return true;
}

void optimal_close(Optimizer& z) {
    free(z.memory);
    z = Optimizer{};
}

void optimal_compress_span(Optimizer& z, const uint8_t* data, size_t history, size_t length, bool last) {
    z.stored_at = no_stored_block;
    // Nothing of an earlier span is reachable: every path starts at a head.
    memset(z.heads4, 0, sizeof(uint32_t) << hash4_bits);
    memset(z.heads3, 0, sizeof(uint16_t) << hash3_bits);
    const uint32_t end = static_cast<uint32_t>(history + length);
    // Position 0 would read as "none"; it is never a candidate.
    for (uint32_t p = history > farthest ? static_cast<uint32_t>(history) - farthest : 1; p < history; p++)
        tree_step<false>(z, data, p, end, nullptr);

    uint32_t p = static_cast<uint32_t>(history);
    // An empty span writes nothing unless it ends the stream, when a final empty chunk closes it.
    if (length == 0) {
        if (last) compress_chunk(z, data, p, 0, true);
        return;
    }
    while (p < end) {
        const uint32_t chunk = p;
        size_t listed = 0;
        uint32_t skip_to = p;
        // Each listed match is longer than the one before, so one position lists fewer than
        // max_match entries; stopping while that many still fit keeps every list inside matches,
        // and the chunk ends early there.
        for (; p < end && listed + max_match <= match_capacity; p++) {
            z.first_match[p - chunk] = static_cast<uint32_t>(listed);
            if (p < skip_to) {
                tree_step<false>(z, data, p, end, nullptr);
                continue;
            }
            unsigned n = tree_step<true>(z, data, p, end, z.matches + listed);
            listed += n;
            // After a long match the positions inside it are only inserted.
            if (n > 0 && listed_length(z.matches[listed - 1]) >= z.effort.nice_len)
                skip_to = p + listed_length(z.matches[listed - 1]);
        }
        // A closing index after the chunk's last position, so each position's matches run from its
        // own first_match up to the next entry.
        z.first_match[p - chunk] = static_cast<uint32_t>(listed);
        // Only the chunk that reaches end carries last, and only when the span itself is last.
        compress_chunk(z, data, chunk, p - chunk, last && p == end);
    }
}

size_t optimal_take(Optimizer& z) {
    bits_spill_bytes(z.bits);
    size_t n = z.out_sink.count;
    z.out_sink.count = 0;
    return n;
}

void optimal_align(Optimizer& z) { bits_align(z.bits); }

void optimal_drain(Optimizer& z, ByteSink& sink) {
    size_t n = optimal_take(z);
    // Copies in pieces no larger than the sink's free room, spilling the sink whenever it fills.
    for (size_t k = 0; k < n;) {
        size_t piece = std::min<size_t>(n - k, sink.capacity - sink.count);
        memcpy(sink.buffer + sink.count, z.out + k, piece);
        sink.count += static_cast<unsigned>(piece);
        k += piece;
        if (sink.count >= sink.capacity) sink_spill(sink);
    }
}

void optimal_stream(Optimizer& z, const ByteSource& source, ByteSink& sink) {
    size_t have = 0, start = 0;
    bool input_done = false;
    for (;;) {
        // A read returning zero or less ends the input for good, so later spans never read again.
        while (!input_done && have < input_capacity) {
            int n = source.read(source.context, z.input + have, static_cast<unsigned>(input_capacity - have));
            if (n <= 0)
                input_done = true;
            else
                have += static_cast<size_t>(n);
        }
        size_t length = std::min<size_t>(have - start, optimal_span);
        // Empty input gives have 0, length 0 and last true, so one empty final chunk is still
        // written.
        bool last = input_done && start + length == have;
        optimal_compress_span(z, z.input, start, length, last);
        optimal_drain(z, sink);
        if (last) break;
        size_t next = start + length;
        // Keeps up to 32,768 bytes before the next span as its history: after a first span of
        // 1,048,576 bytes, keep_from is 1,015,808 and start becomes 32,768.
        size_t keep_from = next - std::min<size_t>(next, optimal_history);
        memmove(z.input, z.input + keep_from, have - keep_from);
        have -= keep_from;
        start = next - keep_from;
    }
    // Pads the last partial byte, which the drain then writes.
    optimal_align(z);
    optimal_drain(z, sink);
}

}  // namespace sxpak
