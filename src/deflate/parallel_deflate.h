// One large input compressed on several threads into the bytes one thread
// writes: the threads parse pieces of it, and the parses are joined where
// they meet the one-thread parse.
#pragma once

#include <cstdint>

#include "deflate/compress_io.h"
#include "deflate/optimal.h"
#include "deflate/piece_parse.h"

namespace sxpak {

struct Deflater;

// The smallest input for which the pieces pay.
constexpr uint64_t parallel_min_input = 3u << 20;

struct ParallelStats {
    uint64_t joined_bytes;     // input taken from the threads' parses
    uint64_t sequential_bytes; // input parsed again in order to meet them
};

// Brings more of the input into memory: drops what lies before keep_from,
// then reads until available reaches want_until or the input ends. No
// thread reads the input meanwhile.
struct InputFeed {
    void (*fill)(void* context, PieceInput& in, uint64_t keep_from, uint64_t want_until);
    void* context;
};

// The feed of an input wholly in memory: there is nothing more to read.
void keep_whole_input(void* context, PieceInput& in, uint64_t keep_from, uint64_t want_until);

// Pieces of at least this many bytes.
constexpr uint64_t parallel_min_piece = 1u << 16;

// The bytes the feed must be able to hold for the threads and piece size.
[[nodiscard]] uint64_t parallel_input_span(unsigned threads, uint64_t piece_size);

// What deflate_stream(d, ...) writes for a source that gives the input in
// full reads, and d is left as that call leaves it. threads parse pieces of
// piece_size bytes in turn; size is the input's expected size, which only
// sets the pieces. false, with nothing written or read, when the input is
// too small to split or memory runs out.
[[nodiscard]] bool deflate_parallel(Deflater& d, PieceInput& in, const InputFeed& feed, uint64_t size, ByteSink& sink,
                                    int level, unsigned threads, uint64_t piece_size,
                                    ParallelStats* stats = nullptr);

// Levels 10 to 12: what optimal_stream(z, ...) writes for the input, from
// spans compressed at once on threads, z's and threads - 1 more Optimizers of
// z's level, and joined bit to bit; size is the input's expected size, which
// only bounds the threads. false, with nothing written or read, when memory
// runs out or there would be one thread.
[[nodiscard]] bool optimal_parallel(Optimizer& z, PieceInput& in, const InputFeed& feed, uint64_t size,
                                    ByteSink& sink, unsigned threads);

// The threads optimal_parallel uses for an input of size bytes: no more
// than its spans.
[[nodiscard]] unsigned optimal_threads(uint64_t size, unsigned threads);

// The bytes the feed must be able to hold for optimal_parallel.
[[nodiscard]] uint64_t optimal_input_span(unsigned threads);

// The smallest input worth splitting at a level.
constexpr uint64_t parallel_min_input_at(int level) {
    return level >= first_optimal_level ? uint64_t{optimal_span} + 1 : parallel_min_input;
}

// The same for an input wholly in memory.
[[nodiscard]] bool deflate_parallel(Deflater& d, const uint8_t* input, uint64_t size, ByteSink& sink, int level,
                                    unsigned threads, uint64_t piece_size, ParallelStats* stats = nullptr);

}  // namespace sxpak
