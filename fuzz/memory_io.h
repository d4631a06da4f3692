// The fuzz targets' input in memory as a ByteSource, and their output
// gathered in memory through a ByteSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

}  // namespace fuzz_io
