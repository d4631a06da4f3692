// Levels 1 to 9 on several threads: the blocks the joined parse ends are
// written on the threads too. The main thread copies each block's symbols
// and weights into a slot and hands it out; a thread writes it from bit 0,
// and the main thread appends the bits in order to the stream. A block's
// bits do not depend on where it starts, but for the padding before a
// stored block, which the append makes again.
#pragma once

#include <cstdint>

#include "deflate/lazy/block_collector.h"

namespace sxpak {

struct LazyCompressor;
struct WorkQueue;

struct BlockSlot;

struct BlockJobs {
    WorkQueue* queue;
    BlockSlot* slots;
    unsigned count;
    uint32_t ready;   // shared: blocks handed out
    uint32_t taken;   // shared: blocks a thread has taken
    uint32_t joined;  // main thread: blocks appended to the stream
};

// count slots; false when memory runs out (what was had is freed by
// block_jobs_close).
[[nodiscard]] bool block_jobs_open(BlockJobs& jobs, unsigned count, WorkQueue& queue);
void block_jobs_close(BlockJobs& jobs);

// Ends d's block as block_flush would, on another thread: its symbols and
// weights go to a slot and d's block is emptied. data: the block's input,
// or null once its start has slid out of the one-thread window.
void block_hand_out(BlockJobs& jobs, LazyCompressor& d, const uint8_t* data, uint32_t stored_len);

// Takes a handed-out block that no thread has taken and writes it; false
// when there is none. Any thread.
bool block_take_and_write(BlockJobs& jobs);

// Appends to d's output, in order, every block handed out.
void block_jobs_drain(BlockJobs& jobs, LazyCompressor& d);

}  // namespace sxpak
