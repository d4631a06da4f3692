// Levels 10 to 12: a binary-tree match finder that lists, for each position,
// every useful match length with its nearest distance, and a parse that finds
// the cheapest path through them under the block's own code lengths,
// repeated a few times, with block boundaries chosen by cost.
//
// The input is parsed in spans of optimal_span bytes, each with the 32 KiB
// before it as history and nothing else, and a block is stored or not by a
// rule that does not look at the bit position: a span's bits depend only on
// its own bytes and that history, but for the padding before its first
// stored block. So spans may be compressed on any thread from bit 0 and
// joined bit to bit, that padding made again where they are joined.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deflate/format/bitwriter.h"
#include "deflate/format/compress_io.h"
#include "deflate/format/level.h"

namespace sxpak {

constexpr unsigned optimal_span = 1u << 20;
constexpr unsigned optimal_history = 32768;
// The most a span's blocks take.
constexpr size_t optimal_out_capacity = optimal_span + optimal_span / 8 + 65536;
// The block chooser's entropy terms are looked up below this count.
constexpr unsigned xlogx_size = 16384;

// All working memory of one compressing thread, allocated by optimal_open.
struct Optimizer {
    int level;
    OptimalEffort effort;  // from the level table

    void* memory;        // all the arrays below, in one allocation
    uint32_t* tree;      // two children per window slot
    uint32_t* heads4;    // tree root per 4-byte hash
    uint16_t* heads3;    // latest position per 3-byte hash, its low 16 bits
    uint32_t* matches;   // (length << 20 | distance code << 15 | distance), ascending lengths per position
    uint32_t* first_match;  // per chunk position: index of its first match
    uint32_t* cost;      // per chunk position: cost to the block's end
    uint32_t* choice;    // per chunk position: length << 16 | distance (length 1: literal)
    uint32_t* best_choice;
    uint32_t* xlogx;      // n * log2(n) in sixteenths of a bit, for n below xlogx_size
    uint32_t* unit_hist;  // symbol counts per unit of the chunk, for block splitting

    uint8_t* input;  // history, span and read-ahead of optimal_stream

    // Output: the span's blocks in out, through the bit writer.
    uint8_t* out;
    ByteSink out_sink;
    BitWriter bits;
    // Where the span's first stored block pads to a byte, in bits from where
    // the output stood at the span's start; no_stored_block when none.
    uint64_t stored_at;
};

constexpr uint64_t no_stored_block = no_padding;

// Bytes of working memory at any level (stated in the manual).
[[nodiscard]] size_t optimal_memory();

// Allocates the handle for a level from 10 to 12; false, with nothing
// allocated, when memory is short. The handle must not move while open.
[[nodiscard]] bool optimal_open(Optimizer& z, int level);
void optimal_close(Optimizer& z);

// Compresses data[history, history + length) (length at most optimal_span,
// history at most optimal_history) into blocks appended to the output; last
// marks the final block of the stream. The bytes before history are never
// read.
void optimal_compress_span(Optimizer& z, const uint8_t* data, size_t history, size_t length, bool last);

// Empties the output's whole bytes; what is left are fewer than 8 bits, in
// z.bits. Returns the number of bytes taken from z.out.
size_t optimal_take(Optimizer& z);

// Moves the output's whole bytes to the sink.
void optimal_drain(Optimizer& z, ByteSink& sink);

// Pads the pending bits to a byte boundary (the end of the stream).
void optimal_align(Optimizer& z);

// Compresses the source to its end, final block included, into the sink. A
// read error ends the input like its end.
void optimal_stream(Optimizer& z, const ByteSource& source, ByteSink& sink);

}  // namespace sxpak
