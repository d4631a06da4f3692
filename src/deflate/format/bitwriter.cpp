/*
 * Packs bit fields into a 64-bit accumulator and moves whole bytes into a buffered sink, which
 * passes its buffer on in pieces of exactly capacity bytes. Byte ranges go straight into the sink
 * when the writer stands on a byte boundary. Otherwise they are shifted in beside the pending
 * bits. Stored-block payloads and bit strings from another writer take the same path, and their
 * byte padding is made again where they land.
 */
#include "deflate/format/bitwriter.h"

namespace sxpak {

void sink_spill(ByteSink& sink) {
    // Stores may run up to sink_slack bytes past capacity; those overflow bytes are kept and moved
    // to the front.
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
    // Rounding fill up lets the spill take the partial byte too, its unused bits zero: fill 13
    // becomes 16, so two bytes leave.
    bit_writer.fill = (bit_writer.fill + 7) & ~7u;
    bits_spill_bytes(bit_writer);
    bit_writer.acc = 0;
    bit_writer.fill = 0;
}

namespace {

// Whole bytes into the sink at its end; the writer holds no bits.
void sink_copy(ByteSink& sink, const uint8_t* data, uint64_t length) {
    while (length > 0) {
        unsigned room = sink.capacity - sink.count;
        unsigned n = length < room ? static_cast<unsigned>(length) : room;
        memcpy(sink.buffer + sink.count, data, n);
        sink.count += n;
        data += n;
        length -= n;
        if (sink.count >= sink.capacity) sink_spill(sink);
    }
}

}  // namespace

void bits_copy_stored(BitWriter& bit_writer, const uint8_t* data, unsigned length, int with_header) {
    bits_align(bit_writer);
    if (with_header) {
        bits_put(bit_writer, length & 0xFFFF, 16);
        bits_put(bit_writer, ~length & 0xFFFF, 16);
        // 32 more bits keep fill a multiple of 8, so this spill empties the accumulator and the
        // payload follows NLEN directly.
        bits_spill_bytes(bit_writer);
    }
    sink_copy(*bit_writer.sink, data, length);
}

void bits_append(BitWriter& bit_writer, const uint8_t* data, uint64_t count) {
    uint64_t whole = count / 8;
    // Leaves fewer than 8 pending bits, so fill alone tells whether the bytes can be copied
    // unshifted.
    bits_spill_bytes(bit_writer);
    if (bit_writer.fill == 0) {
        sink_copy(*bit_writer.sink, data, whole);
    } else {
        // 1 to 7 bits wait in the accumulator: eight bytes in, eight out,
        // the bits shifted out of each word carried into the next.
        ByteSink& sink = *bit_writer.sink;
        const unsigned shift = bit_writer.fill;
        uint64_t carry = bit_writer.acc;
        uint64_t k = 0;
        for (; k + 8 <= whole; k += 8) {
            uint64_t word;
            memcpy(&word, data + k, 8);
            // With fill 3, out is the 3 pending bits and then the word's low 61; the word's top 3
            // bits carry into the next store.
            uint64_t out = carry | word << shift;
            // count is below capacity before this store, so the 8 bytes end within the slack.
            memcpy(sink.buffer + sink.count, &out, 8);
            sink.count += 8;
            carry = word >> (64 - shift);
            if (sink.count >= sink.capacity) sink_spill(sink);
        }
        bit_writer.acc = carry;
        for (; k + 4 <= whole; k += 4) {
            const uint8_t* b = data + k;
            uint32_t word = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
            bits_put_wide(bit_writer, word, 32);
        }
        for (; k < whole; k++) bits_put(bit_writer, data[k], 8);
    }
    if (count % 8 != 0) bits_put(bit_writer, data[whole] & ((1u << (count % 8)) - 1), count % 8);
}

void bits_append_padded(BitWriter& bit_writer, const uint8_t* data, uint64_t count, uint64_t pad_at) {
    if (pad_at == no_padding) {
        bits_append(bit_writer, data, count);
        return;
    }
    // After pad_at bits the source padded to the next byte: with pad_at 19, bits 19 to 23 are
    // skipped and the rest resumes at byte 3.
    const uint64_t resume = (pad_at + 7) / 8;
    bits_append(bit_writer, data, pad_at);
    bits_align(bit_writer);
    bits_append(bit_writer, data + resume, count - resume * 8);
}

}  // namespace sxpak
