// The fuzz targets' input in memory as a ByteSource, and their output
// gathered in memory through a ByteSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "deflate/format/compress_io.h"

namespace fuzz_io {

using Bytes = std::vector<uint8_t>;

struct Memory {
    const Bytes* data;
    size_t at;
};

inline int read_all(void* context, uint8_t* buffer, unsigned size) {
    auto* m = static_cast<Memory*>(context);
    size_t n = m->data->size() - m->at < size ? m->data->size() - m->at : size;
    memcpy(buffer, m->data->data() + m->at, n);
    m->at += n;
    return static_cast<int>(n);
}

inline void append(void* context, const uint8_t* data, unsigned n) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + n);
}

// What compress writes to its sink, given a source over input.
template <typename Compress>
Bytes compressed(const Bytes& input, Compress&& compress) {
    Bytes out;
    Memory m = {&input, 0};
    sxpak::ByteSource source = {read_all, &m};
    uint8_t buffer[4096 + sxpak::sink_slack];
    sxpak::ByteSink sink = {buffer, 4096, 0, append, &out};
    compress(source, sink);
    sxpak::sink_flush(sink);
    return out;
}

}  // namespace fuzz_io
