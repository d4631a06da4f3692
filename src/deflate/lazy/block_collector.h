// The lazy compressor's block collector: gathers its literals and matches
// into blocks, weighs when a block should end, and hands each to the block
// writer as a stored, fixed-code or dynamic-code DEFLATE block.
#pragma once

#include <array>
#include <cstdint>

#include "deflate/format/code_lookup.h"
#include "deflate/format/bitwriter.h"
#include "deflate/format/huffman.h"

namespace sxpak {

constexpr unsigned block_symbol_limit = 32767;  // symbols per block
constexpr unsigned dist_buffer_size = 32768;
constexpr unsigned early_end_interval = 4096;  // symbols between size estimates

// The symbols of the block being collected.
struct BlockState {
    std::array<uint8_t, dist_buffer_size> sym_buf;            // literal, or match length - 3
    std::array<uint16_t, dist_buffer_size> dist_buf;          // distance - 1 of each match
    std::array<uint8_t, dist_buffer_size / 8> kind_flags;     // bit set: a match
    unsigned sym_count;
    unsigned dist_count;
    unsigned flag_count;
    uint8_t flag_byte;
    uint8_t flag_mask;
};

struct LazyCompressor;

// Empties the block and its weights.
void block_reset(LazyCompressor& d);

// The size estimate made every early_end_interval symbols: true when the
// block compresses so well that ending it now is worth a new code.
[[nodiscard]] bool block_ends_early(const LazyCompressor& d);

// Ends the block and emits it. data: the block's input in the window, or
// null once its start has slid out; last: the member's final block, which
// also aligns the output to a byte.
void block_flush(LazyCompressor& d, const uint8_t* data, uint32_t stored_len, int last);

// A block's input, for its stored form: null when it is no longer at hand.
struct StoredBytes {
    const uint8_t* data;
    uint32_t length;
};

// What block_flush writes for the symbols of block weighed in codes, out
// through bits, for a block collected by another record; block and codes
// are left used. Returns whether the block went out stored: then its bits
// after the first 3 start at a byte.
bool block_write(BlockState& block, CodeTables& codes, BitWriter& bits, const StoredBytes& stored, int last);

}  // namespace sxpak
