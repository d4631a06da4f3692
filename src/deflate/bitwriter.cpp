/*
 * A single global BitWriter packs bits into the ByteSink given to bits_begin. That sink's buffer
 * may run past capacity by some slack; sink_spill writes capacity bytes and moves the overflow to
 * the front, and sink_flush writes whatever remains. bits_align closes the partial byte, and
 * bits_copy_stored uses it to start a stored block on a byte boundary.
 */
#include "deflate/bitwriter.h"

namespace sxpak {

const ByteSource* engine_source = nullptr;
BitWriter bit_writer;

void sink_spill(ByteSink& sink) {
    // Expects count >= capacity: with count 4100 and capacity 4096, 4096 bytes are written and the
    // 4 extra bytes move to the front.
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

void bits_begin(ByteSink& sink, const ByteSource* source) {
    bit_writer.acc = 0;
    bit_writer.fill = 0;
    bit_writer.sink = &sink;
    if (source != nullptr) engine_source = source;
}

// Reverses the low length bits: code 6 (110) with length 3 gives 3 (011). The loop runs at least
// once.
unsigned bits_reverse(unsigned code, int length) {
    unsigned result = 0;
    do {
        result = (result << 1) | (code & 1);
        code >>= 1;
    } while (--length > 0);
    return result;
}

void bits_align() {
    // Rounds the bit count up to a whole byte, for example 13 to 16, so the partial last byte goes
    // out too.
    bit_writer.fill = (bit_writer.fill + 7) & ~7u;
    bits_spill_bytes();
    bit_writer.acc = 0;
    bit_writer.fill = 0;
}

void bits_copy_stored(const uint8_t* data, unsigned length, int with_header) {
    bits_align();
    if (with_header) {
        // The stored block's length and its complement, 16 bits each, written right after the byte
        // alignment.
        bits_put(length & 0xFFFF, 16);
        bits_put(~length & 0xFFFF, 16);
        bits_spill_bytes();
    }
    ByteSink& sink = *bit_writer.sink;
    while (length > 0) {
        // Copies as much as fits, spilling whenever the buffer is full, so the length may exceed
        // the sink's capacity.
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
