// A compression's whole working state in one record, and the entry that runs
// it. Nothing of a compression lives outside its Deflater, so each thread
// can run its own.
#pragma once

#include <cstdint>

#include "deflate/format/compress_io.h"
#include "deflate/lazy/lazy_compressor.h"
#include "deflate/split/lazy_pieces.h"
#include "deflate/optimal/optimal.h"
#include "deflate/split/optimal_spans.h"

namespace sxpak {

struct Deflater {
    LazyCompressor lazy;  // levels 1 to 9
    Optimizer optimal;    // levels 10 to 12, allocated by deflater_reserve
    void* allocation;     // what deflater_free releases
};

// A Deflater with a zeroed window, or null when memory runs out.
[[nodiscard]] Deflater* deflater_create();
void deflater_free(Deflater* d);

// Allocates what a level (1 to 12) needs beyond the record (the near-optimal
// levels: the working memory of their parse); false when memory runs out.
[[nodiscard]] bool deflater_reserve(Deflater& d, int level);

// Compresses source to its end into sink at a level from 1 to 12, the final
// block included and the output aligned to a byte; sink is not flushed. -1,
// with nothing read, when the level's memory cannot be had; else 0. A read
// error ends the input.
[[nodiscard]] int deflate_stream(Deflater& d, const ByteSource& source, ByteSink& sink, int level);

// The smallest input worth splitting across threads at a level.
constexpr uint64_t parallel_min_input_at(const Level& level) {
    return level.optimal ? uint64_t{optimal_span} + 1 : parallel_min_input;
}

}  // namespace sxpak
