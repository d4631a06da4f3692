// Levels 10 to 12 on several threads: spans of one large input compressed
// at once and joined bit to bit into the bytes one thread writes.
#pragma once

#include <cstdint>

#include "deflate/format/compress_io.h"
#include "deflate/optimal/optimal.h"
#include "deflate/format/piece_input.h"

namespace sxpak {

// Levels 10 to 12: what optimal_stream(z, ...) writes for the input, from
// spans compressed at once on worker threads, with z and threads - 1 more
// Optimizers of z's level, while the calling thread reads the input and
// joins the spans bit to bit; the plan's expected size only bounds the
// threads. false, with nothing written or read, when memory or threads run
// out or there would be one thread.
[[nodiscard]] bool optimal_parallel(Optimizer& z, PieceInput& in, const ParallelPlan& plan, ByteSink& sink);

// The threads optimal_parallel uses for an input of size bytes: no more
// than its spans.
[[nodiscard]] unsigned optimal_threads(uint64_t size, unsigned threads);

// The bytes the feed must be able to hold for optimal_parallel.
[[nodiscard]] uint64_t optimal_input_span();

}  // namespace sxpak
