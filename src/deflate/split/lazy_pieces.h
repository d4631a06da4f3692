// Levels 1 to 9: one large input compressed on several threads into the bytes one thread
// writes: the threads parse pieces of it, and the parses are joined where
// they meet the one-thread parse.
#pragma once

#include <cstdint>

#include "deflate/format/compress_io.h"
#include "deflate/format/piece_input.h"

namespace sxpak {

struct LazyCompressor;

// The smallest input for which the pieces pay.
constexpr uint64_t parallel_min_input = 3u << 20;

struct ParallelStats {
    uint64_t joined_bytes;     // input taken from the threads' parses
    uint64_t sequential_bytes; // input parsed again in order to meet them
};

// Pieces of at least this many bytes.
constexpr uint64_t parallel_min_piece = 1u << 16;

// The bytes of the input's start that may be in memory when the split
// begins: the pieces read the rest from the input's source themselves.
[[nodiscard]] uint64_t parallel_input_span();

// What the one-thread lazy_stream(d, ...) writes for a source that gives
// the input in full reads, and d is left as that call leaves it. The
// plan's threads parse pieces of its piece_size bytes in turn (level 1 to
// 9). What in holds is read first, then its rest, in order; the plan's feed
// is not used. false, with nothing written or read, when the input is too
// small to split or memory runs out.
[[nodiscard]] bool deflate_parallel(LazyCompressor& d, PieceInput& in, const ParallelPlan& plan, ByteSink& sink,
                                    ParallelStats* stats = nullptr);

// The same for an input wholly in memory (the plan's expected size is not
// read).
[[nodiscard]] bool deflate_parallel(LazyCompressor& d, const uint8_t* input, uint64_t size, ByteSink& sink,
                                    const ParallelPlan& plan, ParallelStats* stats = nullptr);

}  // namespace sxpak
