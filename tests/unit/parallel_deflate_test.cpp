// One large input parsed in pieces on several threads: the DEFLATE stream,
// and the window left for the next member, are the one-thread run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deflate/deflater.h"
#include "deflate/split/lazy_pieces.h"
#include "test_support.h"

using namespace sxpak;

namespace {

using Bytes = std::vector<uint8_t>;

struct Output {
    Bytes stream;
    Bytes next;  // a small member compressed after it by the same Deflater
};

// The stream, then a small input whose tail reads the window left behind.
template <typename Compress>
Output run(const Bytes& after, Compress compress) {
    Deflater* d = deflater_create();
    EXPECT_NE(d, nullptr);
    Output out;
    uint8_t buffer[4096 + sink_slack];
    ByteSink sink = {buffer, 4096, 0, test_support::append_bytes, &out.stream};
    compress(*d, sink);
    sink_flush(sink);
    test_support::MemoryReader m = {&after, 0};
    ByteSource source = {test_support::read_from_memory, &m};
    ByteSink next = {buffer, 4096, 0, test_support::append_bytes, &out.next};
    EXPECT_EQ(deflate_stream(*d, source, next, 9), 0);
    sink_flush(next);
    deflater_free(d);
    return out;
}

Output one_thread(const Bytes& input, const Bytes& after, int level) {
    return run(after, [&](Deflater& d, ByteSink& sink) {
        test_support::MemoryReader m = {&input, 0};
        ByteSource source = {test_support::read_from_memory, &m};
        EXPECT_EQ(deflate_stream(d, source, sink, level), 0);
    });
}

Output threaded(const Bytes& input, const Bytes& after, int level, unsigned threads, uint64_t piece,
                ParallelStats& stats) {
    return run(after, [&](Deflater& d, ByteSink& sink) {
        ParallelPlan plan = {level, threads, piece, input.size(), nullptr};
        EXPECT_TRUE(deflate_parallel(d.lazy, input.data(), input.size(), sink, plan, &stats));
    });
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Bytes text(size_t n, uint32_t seed) { return test_support::word_text(n, seed); }

// A random block repeated with a few changed bytes: matches of 258 run
// across every piece boundary, at distances near the greatest.
Bytes repeats(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes unit = random_bytes(32000 + seed % 500, seed);
    Bytes b;
    while (b.size() < n) {
        b.insert(b.end(), unit.begin(), unit.end());
        for (int k = 0; k < 3; k++) unit[rng() % unit.size()] ^= 1;
    }
    b.resize(n);
    return b;
}

// Stretches of runs, noise and text: blocks end early, are stored, and
// start before the window's slide.
Bytes mixed(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        size_t len = 1000 + rng() % 90000;
        Bytes part;
        switch (rng() % 3) {
        case 0: part.assign(len, static_cast<uint8_t>(rng())); break;
        case 1: part = random_bytes(len, static_cast<uint32_t>(rng())); break;
        default: part = text(len, static_cast<uint32_t>(rng())); break;
        }
        b.insert(b.end(), part.begin(), part.end());
    }
    b.resize(n);
    return b;
}

// The last 100 bytes match at distances 1,000 and 20,000; past the end the
// search compares the window's stale upper half, which continues only the
// farther match, so the distance chosen depends on what that half holds.
void end_reads_stale_window(Bytes& b) {
    size_t n = b.size();
    Bytes tail = random_bytes(100, 77);
    for (size_t at : {n - 100, n - 1100, n - 20100}) std::copy(tail.begin(), tail.end(), b.begin() + at);
    for (size_t j = 0; j < 200; j++) {
        b[n - 1000 + j] = 'N';
        b[n - 20000 + j] = 'Y';
        b[n - 32768 + j] = 'Y';
    }
}

Bytes own_binary(size_t n) {
    Bytes b;
    FILE* f = fopen("/proc/self/exe", "rb");
    if (f == nullptr) return b;
    b.resize(n);
    b.resize(fread(b.data(), 1, n, f));
    fclose(f);
    while (b.size() < n) b.insert(b.end(), b.begin(), b.begin() + std::min(b.size(), n - b.size()));
    return b;
}

struct Case {
    const char* name;
    Bytes input;
};

std::vector<Case> cases() {
    const size_t n = (3u << 20) + 12345;
    return {
        {"text", text(n, 1)},
        {"one byte run", Bytes(n, 'a')},
        {"random", random_bytes(n, 2)},
        {"repeats", repeats(n, 3)},
        {"mixed", mixed(n, 4)},
        {"binary", own_binary(n)},
    };
}

TEST(ParallelDeflate, SameBytesAsOneThread) {
    const Bytes after = text(300, 9);
    for (const Case& c : cases()) {
        ASSERT_GT(c.input.size(), 3u << 20) << c.name;
        Output expected = one_thread(c.input, after, 9);
        for (unsigned threads : {2u, 3u, 4u}) {
            for (uint64_t piece : {uint64_t{65536}, uint64_t{100003}, uint64_t{1} << 20}) {
                ParallelStats stats;
                Output got = threaded(c.input, after, 9, threads, piece, stats);
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads, pieces of " +
                             std::to_string(piece));
                EXPECT_TRUE(got.stream == expected.stream);
                EXPECT_TRUE(got.next == expected.next);
                // Most of the input came from the pieces' own parses.
                if (c.input[0] != 'a') {
                    EXPECT_GT(stats.joined_bytes, c.input.size() / 2);
                }
            }
        }
    }
}

TEST(ParallelDeflate, SameBytesAtOtherLevels) {
    const Bytes after = text(300, 9);
    for (const Case& c : cases()) {
        for (int level : {1, 4, 6, 8}) {
            Output expected = one_thread(c.input, after, level);
            ParallelStats stats;
            Output got = threaded(c.input, after, level, 2, 200000, stats);
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            EXPECT_TRUE(got.stream == expected.stream);
            EXPECT_TRUE(got.next == expected.next);
        }
    }
}

// Small pieces on many threads: most positions lie near a boundary, and the
// pieces outnumber the slots. One thread: the main thread parses every piece
// itself. Quick enough for the run under ThreadSanitizer.
TEST(ParallelDeflate, SmallPiecesOnManyThreads) {
    const Bytes after = Bytes(100, 'z');
    for (uint32_t seed : {11u, 12u}) {
        Bytes input = mixed(700000 + seed, seed);
        end_reads_stale_window(input);
        Output expected = one_thread(input, after, 9);
        for (unsigned threads : {1u, 2u, 5u}) {
            ParallelStats stats;
            Output got = threaded(input, after, 9, threads, 65536 + seed, stats);
            EXPECT_TRUE(got.stream == expected.stream) << threads << " threads, seed " << seed;
            EXPECT_TRUE(got.next == expected.next) << threads << " threads, seed " << seed;
        }
    }
}

// The input comes in a round at a time into a buffer of the span the
// engine asks for, and the rest through a source, as a file's does.
struct StreamedInput {
    const Bytes* data;
    Bytes buffer;
    test_support::MemoryReader rest;
    ByteSource rest_source;
};

void fill_streamed(void* context, PieceInput& in, uint64_t keep_from, uint64_t want_until) {
    auto* s = static_cast<StreamedInput*>(context);
    uint64_t drop = std::min(keep_from, in.available);
    if (drop > in.offset) {
        memmove(s->buffer.data(), s->buffer.data() + (drop - in.offset), in.available - drop);
        in.offset = drop;
    }
    while (!in.ended && in.available < want_until && in.available - in.offset < s->buffer.size()) {
        size_t room = s->buffer.size() - (in.available - in.offset);
        int got = test_support::read_from_memory(&s->rest, s->buffer.data() + (in.available - in.offset),
                           static_cast<unsigned>(std::min<size_t>(room, 100000)));
        if (got == 0) in.ended = true;
        in.available += static_cast<uint64_t>(got);
    }
}

// The size the pieces are planned on may be wrong: the file grew or shrank
// between its size and its reading. The start of the input is in memory, as
// the build reads it before it splits a file, and the rest comes from a
// source.
TEST(ParallelDeflate, StreamedInputOfAnotherSizeThanPlanned) {
    const Bytes after = text(50, 3);
    Bytes input = mixed(1500000, 21);
    Output expected = one_thread(input, after, 9);
    for (uint64_t planned : {uint64_t{700000}, uint64_t{1500000}, uint64_t{1490000}, uint64_t{4000000}}) {
        for (unsigned threads : {2u, 3u}) {
            for (size_t held : {size_t{0}, size_t{40000}, size_t{parallel_input_span()}}) {
                ParallelStats stats;
                Output got = run(after, [&](Deflater& d, ByteSink& sink) {
                    test_support::MemoryReader rest = {&input, held, 100000};
                    ByteSource rest_source = {test_support::read_from_memory, &rest};
                    PieceInput in = {input.data(), 0, held, false, &rest_source};
                    ParallelPlan plan = {9, threads, 65536, planned, nullptr};
                    EXPECT_TRUE(deflate_parallel(d.lazy, in, plan, sink, &stats));
                });
                EXPECT_TRUE(got.stream == expected.stream) << "planned " << planned << ", " << threads << " threads";
                EXPECT_TRUE(got.next == expected.next) << "planned " << planned << ", " << threads << " threads";
                // Every piece launched was joined: they were not left to one thread.
                if (planned == input.size()) {
                    EXPECT_GT(stats.joined_bytes, input.size() / 2) << threads << " threads";
                }
            }
        }
    }
}

TEST(ParallelDeflate, RefusesWhatIsTooSmallToSplit) {
    Bytes input = text(190000, 5);
    Deflater* d = deflater_create();
    uint8_t buffer[64 + sink_slack];
    Bytes out;
    ByteSink sink = {buffer, 64, 0, test_support::append_bytes, &out};
    EXPECT_FALSE(deflate_parallel(d->lazy, input.data(), input.size(), sink, ParallelPlan{9, 2, 65536, 0, nullptr}));
    EXPECT_EQ(sink.count, 0u);
    EXPECT_TRUE(out.empty());
    deflater_free(d);
}

// Levels 10 to 12: what one Optimizer writes through its own stream.
Bytes optimal_one_thread(const Bytes& input, int level) {
    Optimizer z;
    EXPECT_TRUE(optimal_open(z, level));
    test_support::MemoryReader reader = {&input, 0};
    ByteSource source = {test_support::read_from_memory, &reader};
    Bytes out;
    uint8_t buffer[4096 + sink_slack];
    ByteSink sink = {buffer, 4096, 0, test_support::append_bytes, &out};
    optimal_stream(z, source, sink);
    sink_flush(sink);
    optimal_close(z);
    return out;
}

// A span whose blocks may be stored depends on the bit position it starts
// at: after text that ends within a byte, noise is compressed again in
// place. The size the threads are planned on may be wrong too.
TEST(OptimalParallel, SameBytesAsOneThread) {
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const size_t span = optimal_span;
    struct OptimalCase {
        const char* name;
        Bytes input;
        uint64_t planned;
    };
    const OptimalCase cases[] = {
        {"text, then noise", join({text(span + 7, 1), random_bytes(span + 54321, 2)}), 0},
        {"noise, text, noise", join({random_bytes(span - 3, 3), text(span, 4), random_bytes(300000, 5)}), 0},
        {"mixed, two whole spans", mixed(2 * span, 6), 0},
        {"one span and a byte", text(span + 1, 7), 0},
        {"grew after its size was taken", mixed(3 * span + 999, 8), span + 1},
        {"shrank after its size was taken", text(span + 5000, 9), 8 * span},
    };
    for (const OptimalCase& c : cases) {
        Bytes expected = optimal_one_thread(c.input, 10);
        for (unsigned threads : {2u, 3u, 5u}) {
            Optimizer z;
            ASSERT_TRUE(optimal_open(z, 10));
            StreamedInput s = {&c.input, Bytes(optimal_input_span()), {&c.input, 0}, {}};
            s.rest_source = {test_support::read_from_memory, &s.rest};
            PieceInput in = {s.buffer.data(), 0, 0, false, &s.rest_source};
            InputFeed feed = {fill_streamed, &s};
            Bytes got;
            uint8_t buffer[4096 + sink_slack];
            ByteSink sink = {buffer, 4096, 0, test_support::append_bytes, &got};
            ParallelPlan plan = {10, threads, 0, c.planned ? c.planned : c.input.size(), &feed};
            EXPECT_TRUE(optimal_parallel(z, in, plan, sink));
            sink_flush(sink);
            optimal_close(z);
            EXPECT_TRUE(got == expected) << c.name << ", " << threads << " threads";
        }
    }
}

// A span that opens with noise, so that its first block is stored, then
// zeros and tail bytes of text.
Bytes noisy_span(size_t tail, uint32_t seed) {
    Bytes b = random_bytes(70000, seed);
    b.resize(optimal_span - tail, 0);
    Bytes t = text(tail, seed + 1);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// What a worker writes for span k of the input, from bit 0: the bits and
// where its first stored block pads.
struct SpanEnd {
    uint64_t bits, stored_at;
};

SpanEnd span_alone(Optimizer& z, const Bytes& input, size_t k) {
    const size_t at = k * optimal_span, history = std::min<size_t>(at, optimal_history);
    const size_t length = std::min<size_t>(optimal_span, input.size() - at);
    z.out_sink.count = 0;
    bits_begin(z.bits, z.out_sink);
    optimal_compress_span(z, input.data() + at - history, history, length, at + length == input.size());
    return {optimal_take(z) * 8 + z.bits.fill, z.stored_at};
}

// Every span but the first opens with a stored block, and the spans before
// them end at each of the eight bit positions: where a span is joined, the
// padding before its stored block is the one-thread stream's (on 2, 4 and 8
// threads here, 3 and 5 above).
TEST(OptimalParallel, SpansStartingAtEveryBitPosition) {
    // Tails whose spans end at bit 0 to 7 of a byte.
    Optimizer alone;
    ASSERT_TRUE(optimal_open(alone, 10));
    std::vector<size_t> tail(8, 0);
    unsigned found = 0;
    for (size_t t = 100; found < 8 && t < 4000; t += 37) {
        SpanEnd end = span_alone(alone, noisy_span(t, 5), 0);
        unsigned bit = static_cast<unsigned>(end.bits % 8);
        if (end.stored_at != no_stored_block && tail[bit] == 0) {
            tail[bit] = t;
            found++;
        }
    }
    ASSERT_EQ(found, 8u);
    Bytes input;
    for (unsigned k = 0; k < 9; k++) {
        Bytes span = noisy_span(tail[k % 8], 5);
        input.insert(input.end(), span.begin(), span.end());
    }
    input.resize(input.size() - optimal_span / 2);
    // The positions the spans start at, as the threads join them.
    std::vector<bool> seen(8, false);
    uint64_t position = 0;
    for (size_t k = 0; k * optimal_span < input.size(); k++) {
        SpanEnd end = span_alone(alone, input, k);
        ASSERT_NE(end.stored_at, no_stored_block) << "span " << k;
        if (k > 0) seen[position % 8] = true;
        position = (position + end.stored_at + 7) / 8 * 8 + end.bits - (end.stored_at + 7) / 8 * 8;
    }
    optimal_close(alone);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 8);
    Bytes expected = optimal_one_thread(input, 10);
    for (unsigned threads : {2u, 4u, 8u}) {
        Optimizer z;
        ASSERT_TRUE(optimal_open(z, 10));
        Bytes got;
        uint8_t buffer[4096 + sink_slack];
        ByteSink sink = {buffer, 4096, 0, test_support::append_bytes, &got};
        PieceInput in = {input.data(), 0, input.size(), true, nullptr};
        InputFeed feed = {keep_whole_input, nullptr};
        EXPECT_TRUE(optimal_parallel(z, in, ParallelPlan{10, threads, 0, input.size(), &feed}, sink));
        sink_flush(sink);
        optimal_close(z);
        EXPECT_TRUE(got == expected) << threads << " threads";
    }
}

TEST(OptimalParallel, RefusesOneSpanOrOneThread) {
    Bytes input = text(100, 1);
    Optimizer z;
    ASSERT_TRUE(optimal_open(z, 10));
    PieceInput in = {input.data(), 0, input.size(), true, nullptr};
    InputFeed feed = {nullptr, nullptr};
    uint8_t buffer[64 + sink_slack];
    Bytes out;
    ByteSink sink = {buffer, 64, 0, test_support::append_bytes, &out};
    EXPECT_FALSE(optimal_parallel(z, in, ParallelPlan{10, 4, 0, optimal_span, &feed}, sink));
    EXPECT_FALSE(optimal_parallel(z, in, ParallelPlan{10, 1, 0, 4 * optimal_span, &feed}, sink));
    EXPECT_EQ(sink.count, 0u);
    optimal_close(z);
}

}  // namespace
