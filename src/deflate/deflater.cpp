#include "deflate/deflater.h"

#include <cstdint>
#include <cstdlib>

namespace sxpak {

namespace {

// malloc aligns to 16 only; the window wants a cache line. calloc, not a
// clearing of its own: the record comes from fresh zero pages, which cost
// nothing until a thread touches them.
template <typename Record>
Record* create_aligned(void*& allocation) {
    allocation = calloc(1, sizeof(Record) + alignof(Record));
    if (allocation == nullptr) return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(allocation) + alignof(Record)) & ~uintptr_t{alignof(Record) - 1};
    return reinterpret_cast<Record*>(at);
}

}  // namespace

Deflater* deflater_create() {
    void* allocation;
    auto* d = create_aligned<Deflater>(allocation);
    if (d == nullptr) return nullptr;
    d->allocation = allocation;
    lazy_init(d->lazy);
    return d;
}

void deflater_free(Deflater* d) {
    if (d == nullptr) return;
    optimal_close(d->optimal);
    free(d->allocation);
}

bool deflater_reserve(Deflater& d, int level) {
    if (!level_at(level).optimal || d.optimal.level == level) return true;
    optimal_close(d.optimal);
    return optimal_open(d.optimal, level);
}

int deflate_stream(Deflater& d, const ByteSource& source, ByteSink& sink, int level) {
    if (level_at(level).optimal) {
        if (!deflater_reserve(d, level)) return -1;
        optimal_stream(d.optimal, source, sink);
        return 0;
    }
    lazy_stream(d.lazy, source, sink, level);
    return 0;
}

}  // namespace sxpak
