// The compressor's two ends. The layer that owns the files hands the engine a
// source to read its input from and a sink for the compressed bytes; the
// engine knows nothing of descriptors, checksums or the gzip format.
#pragma once

#include <cstdint>

namespace sxpak {

struct ByteSource {
    // Up to size bytes into buffer: the count, 0 at end of input, -1 on a
    // read error (which the engine treats as the end of its input).
    int (*read)(void* context, uint8_t* buffer, unsigned size);
    void* context;
};

// Room the writers may store into past capacity: the bit writer moves whole
// 8-byte words.
constexpr unsigned sink_slack = 16;

struct ByteSink {
    uint8_t* buffer;    // capacity + sink_slack bytes
    unsigned capacity;  // the bytes leave in pieces of exactly this size
    unsigned count;     // bytes waiting in buffer
    // Writes n bytes; does not return when they cannot be written.
    void (*write)(void* context, const uint8_t* data, unsigned n);
    void* context;
};

// Writes out the first capacity bytes and moves the rest to the front;
// called when count has reached capacity.
void sink_spill(ByteSink& sink);

// Writes out whatever is waiting.
void sink_flush(ByteSink& sink);

inline void sink_byte(ByteSink& sink, uint8_t b) {
    sink.buffer[sink.count++] = b;
    if (sink.count >= sink.capacity) sink_spill(sink);
}

}  // namespace sxpak
