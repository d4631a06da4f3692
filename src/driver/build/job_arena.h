// The buffers of the build's jobs in flight, in one allocation used as a
// ring: jobs are written out in the order they are handed out, so their
// buffers come back in the order they were taken, and a build of many
// files maps and faults in its memory once rather than for every file. A
// buffer goes back to the ring's start as soon as there is room there, so
// that a build keeps to the pages its jobs in flight need.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sxpak {

struct JobArena {
    uint8_t* memory;
    size_t size;
    size_t head;  // where the next buffer starts
    size_t tail;  // where the oldest buffer in use starts
    size_t used;  // bytes in use, with the gaps left where a buffer wrapped
};

// size bytes of ring; false when memory is short.
[[nodiscard]] bool arena_open(JobArena& arena, size_t size);
void arena_close(JobArena& arena);

// A buffer of bytes bytes, or null when the ring has no room for it until
// older buffers come back. charge is what its return gives back.
[[nodiscard]] uint8_t* arena_take(JobArena& arena, size_t bytes, size_t& charge);

// Gives back the oldest buffer taken, whose charge arena_take set.
void arena_give_back(JobArena& arena, size_t charge);

}  // namespace sxpak
