// A compression's whole working state in one record, and the entry that runs
// it. Nothing of a compression lives outside its Deflater, so each thread
// can run its own.
#pragma once

#include <cstdint>

#include "deflate/format/compress_io.h"
#include "deflate/lazy/lazy_compressor.h"
#include "deflate/lazy/parallel_pieces.h"
#include "deflate/optimal/optimal.h"
#include "deflate/optimal/parallel_spans.h"

namespace sxpak {

struct Deflater {
    LazyCompressor lazy;  // levels 1 to 9
    Optimizer optimal;    // levels 10 to 12, allocated by deflater_reserve
    void* allocation;     // what deflater_free releases
};

// A Deflater with a zeroed window, or null when memory runs out.
[[nodiscard]] Deflater* deflater_create();
void deflater_free(Deflater* d);

// Allocates what a level needs beyond the record (levels 10 to 12: the
// working memory of the near-optimal parse); false when memory runs out.
[[nodiscard]] bool deflater_reserve(Deflater& d, int level);

// The gzip extra-flags byte (XFL) for a level: 4 at level 1, 2 (maximum
// compression) from level 9 on.
constexpr uint8_t deflate_extra_flags(int level) { return level == 1 ? 4 : level >= 9 ? 2 : 0; }

// Compresses source to its end into sink, the final block included and the
// output aligned to a byte; sink is not flushed. -1, with nothing read, for
// a level outside 1 to 12 or one whose memory cannot be had; else 0. A read
// error ends the input.
[[nodiscard]] int deflate_stream(Deflater& d, const ByteSource& source, ByteSink& sink, int level);

// The smallest input worth splitting at a level.
constexpr uint64_t parallel_min_input_at(int level) {
    return level >= first_optimal_level ? uint64_t{optimal_span} + 1 : parallel_min_input;
}

}  // namespace sxpak
