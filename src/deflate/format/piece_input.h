// An input held in memory, a part at a time, for the compressors that split
// one large input among threads, and the feed that brings more of it in.
#pragma once

#include <cstdint>

#include "deflate/format/compress_io.h"

namespace sxpak {

// The part of the input in memory: data holds the bytes from offset to
// available. Past available, when the input has not ended, rest gives the
// remainder (read in full reads, as the one-thread run reads a file).
struct PieceInput {
    const uint8_t* data;
    uint64_t offset;
    uint64_t available;
    bool ended;
    const ByteSource* rest;
};

// The byte at stream offset q, which must be in memory.
inline uint8_t input_byte(const PieceInput& in, uint64_t q) { return in.data[q - in.offset]; }

// Brings more of the input into memory: drops what lies before keep_from,
// then reads until available reaches want_until or the input ends. No
// thread reads the input meanwhile.
struct InputFeed {
    void (*fill)(void* context, PieceInput& in, uint64_t keep_from, uint64_t want_until);
    void* context;
};

// The feed of an input wholly in memory: there is nothing more to read.
void keep_whole_input(void* context, PieceInput& in, uint64_t keep_from, uint64_t want_until);

// How one large input is compressed on several threads.
struct ParallelPlan {
    int level;
    unsigned threads;
    uint64_t piece_size;     // levels 1 to 9: the input a thread parses at once
    uint64_t expected_size;  // the input's size as far as known; it only sets the pieces
    const InputFeed* feed;   // levels 10 to 12: brings in more of the input
};

}  // namespace sxpak
