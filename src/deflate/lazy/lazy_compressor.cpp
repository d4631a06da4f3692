#include "deflate/lazy/lazy_compressor.h"

#include <cstdint>
#include <cstdlib>

#include "deflate/lazy/lazy_parse.h"

namespace sxpak {

void lazy_init(LazyCompressor& d) {
    codes_init(d.codes);
    block_reset(d);
}

// calloc, not a clearing of its own: the record comes from fresh zero
// pages, which cost nothing until a thread touches them. malloc aligns to
// 16 only, and the window wants a cache line: the record starts at the
// allocation's first aligned address past a pointer to it.
LazyCompressor* lazy_create() {
    void* allocation = calloc(1, sizeof(LazyCompressor) + 2 * alignof(LazyCompressor));
    if (allocation == nullptr) return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(allocation) + 2 * alignof(LazyCompressor) - 1) &
                   ~uintptr_t{alignof(LazyCompressor) - 1};
    reinterpret_cast<void**>(at)[-1] = allocation;
    auto* d = reinterpret_cast<LazyCompressor*>(at);
    lazy_init(*d);
    return d;
}

void lazy_free(LazyCompressor* d) {
    if (d != nullptr) free(reinterpret_cast<void**>(d)[-1]);
}

void lazy_stream(LazyCompressor& d, const ByteSource& source, ByteSink& sink, int level) {
    d.source = &source;
    bits_begin(d.bits, sink);
    block_reset(d);
    match_begin(d, level);
    compress_stream(d);
    d.source = nullptr;
}

}  // namespace sxpak
