#include "driver/build/job_arena.h"

#include <cstdlib>

namespace sxpak {

bool arena_open(JobArena& arena, size_t size) {
    arena = {static_cast<uint8_t*>(malloc(size)), size, 0, 0, 0};
    return arena.memory != nullptr;
}

void arena_close(JobArena& arena) {
    free(arena.memory);
    arena = {};
}

uint8_t* arena_take(JobArena& arena, size_t bytes, size_t& charge) {
    // An empty ring starts again at its start, so that few files in flight
    // keep to the same few pages.
    if (arena.used == 0) arena.head = arena.tail = 0;
    size_t at;
    if (arena.used > 0 && arena.head <= arena.tail) {
        // Wrapped: the room is between the newest buffer and the oldest.
        if (bytes > arena.tail - arena.head) return nullptr;
        at = arena.head;
        charge = bytes;
    } else if (bytes != 0 && bytes <= arena.tail) {
        // Room before the oldest: back to the start at once, so that the
        // pages in use stay few and warm. The end's room is left unused
        // until the ring comes round.
        at = 0;
        charge = arena.size - arena.head + bytes;
    } else if (bytes <= arena.size - arena.head) {
        at = arena.head;
        charge = bytes;
    } else {
        return nullptr;
    }
    arena.head = at + bytes;
    arena.used += charge;
    return arena.memory + at;
}

void arena_give_back(JobArena& arena, size_t charge) {
    arena.tail += charge;
    if (arena.tail >= arena.size) arena.tail -= arena.size;
    arena.used -= charge;
}

}  // namespace sxpak
