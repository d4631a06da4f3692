// The compressor's only path to the output: bit fields packed least
// significant bit first into the sink the engine was handed.
#pragma once

#include <cstdint>
#include <cstring>

#include "deflate/format/compress_io.h"

namespace sxpak {

// Pending bits, oldest in bit 0. Whole bytes leave the accumulator in
// groups, so one store serves several fields; the byte stream is the same
// as packing the fields one bit at a time.
struct BitWriter {
    uint64_t acc;
    unsigned fill;  // valid bits in acc, below 48 between calls
    ByteSink* sink;
};

// Empties the accumulator and writes to sink from now on.
void bits_begin(BitWriter& bit_writer, ByteSink& sink);

// Moves the accumulator's whole bytes to the sink. The 8-byte store lands in
// the sink's slack when it runs past capacity.
inline void bits_spill_bytes(BitWriter& bit_writer) {
    ByteSink& sink = *bit_writer.sink;
    uint64_t v = bit_writer.acc;
    memcpy(sink.buffer + sink.count, &v, 8);
    unsigned whole = bit_writer.fill >> 3;
    sink.count += whole;
    bit_writer.acc >>= whole * 8;  // fill < 64, so whole < 8
    bit_writer.fill &= 7;
    if (sink.count >= sink.capacity) sink_spill(sink);
}

// Appends the low length bits of value (1 <= length <= 16, value < 2^length).
inline void bits_put(BitWriter& bit_writer, unsigned value, unsigned length) {
    bit_writer.acc |= static_cast<uint64_t>(value) << bit_writer.fill;
    bit_writer.fill += length;
    if (bit_writer.fill >= 48) bits_spill_bytes(bit_writer);
}

// Appends up to 48 bits at once: the accumulator is emptied first when
// they would not fit.
inline void bits_put_wide(BitWriter& bit_writer, uint64_t value, unsigned length) {
    if (bit_writer.fill + length > 63) bits_spill_bytes(bit_writer);
    bit_writer.acc |= value << bit_writer.fill;
    bit_writer.fill += length;
    if (bit_writer.fill >= 48) bits_spill_bytes(bit_writer);
}

// The low length bits of code in reverse order (length >= 1).
[[nodiscard]] constexpr unsigned bits_reverse(unsigned code, int length) {
    unsigned result = 0;
    do {
        result = (result << 1) | (code & 1);
        code >>= 1;
    } while (--length > 0);
    return result;
}

// Writes out the pending bits, zero-padded to a byte boundary.
void bits_align(BitWriter& bit_writer);

// Aligns, writes LEN and NLEN when with_header is non-zero, then the bytes.
void bits_copy_stored(BitWriter& bit_writer, const uint8_t* data, unsigned length, int with_header);

// Appends the first count bits of data (packed as a bit writer packs them)
// at the writer's bit position: whole bytes when it stands at a byte's start.
void bits_append(BitWriter& bit_writer, const uint8_t* data, uint64_t count);

constexpr uint64_t no_padding = ~uint64_t{0};

// Appends count bits that another writer wrote from bit 0 and padded to a
// byte once, after pad_at bits (the header of a stored block), or never
// (no_padding): the padding is made again where the bits land.
void bits_append_padded(BitWriter& bit_writer, const uint8_t* data, uint64_t count, uint64_t pad_at);

}  // namespace sxpak
