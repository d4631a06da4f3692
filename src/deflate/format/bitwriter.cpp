#include "deflate/format/bitwriter.h"

namespace sxpak {

void sink_spill(ByteSink& sink) {
    unsigned rest = sink.count - sink.capacity;
    sink.write(sink.context, sink.buffer, sink.capacity);
    if (rest != 0) memmove(sink.buffer, sink.buffer + sink.capacity, rest);
    sink.count = rest;
}

void sink_flush(ByteSink& sink) {
    if (sink.count == 0) return;
    sink.write(sink.context, sink.buffer, sink.count);
    sink.count = 0;
}

void bits_begin(BitWriter& bit_writer, ByteSink& sink) {
    bit_writer.acc = 0;
    bit_writer.fill = 0;
    bit_writer.sink = &sink;
}

void bits_align(BitWriter& bit_writer) {
    bit_writer.fill = (bit_writer.fill + 7) & ~7u;
    bits_spill_bytes(bit_writer);
    bit_writer.acc = 0;
    bit_writer.fill = 0;
}

void bits_copy_stored(BitWriter& bit_writer, const uint8_t* data, unsigned length, int with_header) {
    bits_align(bit_writer);
    if (with_header) {
        bits_put(bit_writer, length & 0xFFFF, 16);
        bits_put(bit_writer, ~length & 0xFFFF, 16);
        bits_spill_bytes(bit_writer);
    }
    ByteSink& sink = *bit_writer.sink;
    while (length > 0) {
        unsigned room = sink.capacity - sink.count;
        unsigned n = length < room ? length : room;
        memcpy(sink.buffer + sink.count, data, n);
        sink.count += n;
        data += n;
        length -= n;
        if (sink.count >= sink.capacity) sink_spill(sink);
    }
}

}  // namespace sxpak
