// The one-thread run's block collector fed the symbols of the joined parse,
// as the main thread of a split input replays them: the one-thread loop's
// refills are modelled, since where its window stood tells whether a
// block's bytes were still there to be stored, and the blocks go to the
// block jobs or are written here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deflate/format/piece_input.h"
#include "deflate/lazy/lazy_parse.h"
#include "deflate/lazy/match_finder.h"
#include "deflate/split/block_jobs.h"

namespace sxpak {

struct LazyCompressor;

// A piece's input and the bytes around it that its parse reads, read
// straight into memory of its own but for the start, which the copy before
// holds.
struct PieceCopy {
    uint8_t* bytes;
    PieceInput input;
};

struct PieceCopies {
    PieceCopy* items;
    unsigned count;
};

// The copy that holds input byte q and goes on furthest after it. The
// replay reads at most a window behind the joined position, which the
// copies of its piece and the one before hold.
[[nodiscard]] const PieceInput& copy_holding(const PieceCopies& copies, uint64_t q);

// Input bytes from..to-1, which one copy holds.
[[nodiscard]] const uint8_t* copied_input(const PieceCopies& copies, uint64_t from, uint64_t to);

constexpr uint64_t input_size_unknown = ~uint64_t{0};

struct Replay {
    LazyCompressor* d;
    BlockJobs* blocks;           // where blocks are written; null: here, in order
    const uint64_t* input_size;  // the input's size once its end was read, else input_size_unknown
    PieceCopies copies;          // the bytes near the joined position
    uint64_t base;
    uint64_t filled;
    int input_done;
    uint64_t block_origin;
    uint64_t quiet_end;  // symbols ending at or before it arrive where the loop
                         // reads nothing
};

// The refill the one-thread loop makes on arriving at pos. Positions come
// in order, so none before the last needs a look.
[[gnu::noinline]] void refill_at(Replay& r, uint64_t pos);

inline void model_refill(Replay& r, uint64_t pos) {
    if (r.filled - pos < min_lookahead && !r.input_done) refill_at(r, pos);
}

// Past quiet_end the one-thread loop would refill.
void set_quiet_end(Replay& r);

// One symbol as record_symbol takes it, the refills and the block's end
// around it included; it starts at start.
[[gnu::noinline]] void replay_symbol(Replay& r, uint64_t start, unsigned dist, unsigned lc);

// Replays symbols from..to-1 of a list; the first starts at start. Most go
// through a tally alone; those where the one-thread loop would refill or
// weigh the block's end go one at a time.
void replay_list(Replay& r, const SymbolList& list, size_t from, size_t to, uint64_t start);

}  // namespace sxpak
