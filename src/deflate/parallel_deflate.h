// One large input compressed on several threads into the bytes one thread
// writes: the threads parse pieces of it, and the parses are joined where
// they meet the one-thread parse.
#pragma once

#include <cstdint>

#include "deflate/compress_io.h"

namespace sxpak {

struct Deflater;

// The smallest input for which the pieces pay.
constexpr uint64_t parallel_min_input = 3u << 20;

struct ParallelStats {
    uint64_t joined_bytes;     // input taken from the threads' parses
    uint64_t sequential_bytes; // input parsed again in order to meet them
};

// What deflate_stream(d, ...) writes for a source that gives input[0..size)
// in full reads, and d is left as that call leaves it. threads parse pieces
// of piece_size bytes (at least 64 KiB) in turn. false, with nothing
// written, when memory runs out.
[[nodiscard]] bool deflate_parallel(Deflater& d, const uint8_t* input, uint64_t size, ByteSink& sink, int level,
                                    unsigned threads, uint64_t piece_size, ParallelStats* stats = nullptr);

}  // namespace sxpak
