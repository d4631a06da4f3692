// The one writer of DEFLATE blocks that both compressors call: the block
// type, stored blocks, a dynamic block's header from its code lengths, and
// the fields of literals and matches under a block's codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "deflate/format/bitwriter.h"
#include "deflate/format/code_lookup.h"
#include "deflate/format/huffman.h"

namespace sxpak {

enum class BlockType : unsigned { stored = 0, fixed = 1, dynamic = 2 };

// The three bits that start a block; last marks the stream's final block.
inline void write_block_type(BitWriter& bw, BlockType type, bool last) {
    bits_put(bw, static_cast<unsigned>(type) << 1 | (last ? 1u : 0u), 3);
}

// length bytes as stored blocks of at most 65,535 bytes each, type bits
// included; the last of them is final when last is set.
void write_stored_blocks(BitWriter& bw, const uint8_t* data, size_t length, bool last);

// Empties the runs and their counts.
void length_runs_clear(LengthRuns& runs);

// Appends the coding of lengths[0, n): a run of zeros as 17 or 18, a run
// of another length as that length and repeats (16), the rest one by one.
void add_length_runs(LengthRuns& runs, const uint8_t* lengths, unsigned n);

// What a dynamic block's header sends.
struct DynamicHeader {
    unsigned lit_count;   // literal/length codes sent, 257 to 286
    unsigned dist_count;  // distance codes sent, 1 to 30
    unsigned clen_count;  // code-length codes sent, 4 to 19
    const CodeEntry* clen;  // the code-length code, by symbol
    const LengthRuns* runs;
};

void write_dynamic_header(BitWriter& bw, const DynamicHeader& header);

// A block's literal/length and distance codes.
struct BlockCodes {
    const CodeEntry* lit;
    const CodeEntry* dist;
};

// The fields of one match joined into one value, the first sent lowest:
// length code, its extra bits, distance code, its extra bits; at most 48
// bits. lc is the length - 3, dm the distance - 1.
struct JoinedBits {
    uint64_t value;
    unsigned count;
};

inline JoinedBits match_bits(const BlockCodes& codes, unsigned lc, unsigned dm) {
    unsigned c = code_lookup.len_symbol_of[lc];
    CodeEntry e = codes.lit[257 + c];
    uint64_t bits = e.codeword | static_cast<uint64_t>(code_lookup.len_extra_of[lc]) << e.bitlen;
    unsigned n = e.bitlen + len_extra_bits[c];
    c = dist_code(dm);
    e = codes.dist[c];
    bits |= (e.codeword | static_cast<uint64_t>(dm - code_lookup.dist_base[c]) << e.bitlen) << n;
    n += e.bitlen + dist_extra_bits[c];
    return {bits, n};
}

inline void write_literal(BitWriter& bw, const BlockCodes& codes, unsigned byte) {
    bits_put(bw, codes.lit[byte].codeword, codes.lit[byte].bitlen);
}

inline void write_match(BitWriter& bw, const BlockCodes& codes, unsigned lc, unsigned dm) {
    JoinedBits m = match_bits(codes, lc, dm);
    bits_put_wide(bw, m.value, m.count);
}

inline void write_end_of_block(BitWriter& bw, const BlockCodes& codes) {
    bits_put(bw, codes.lit[end_of_block].codeword, codes.lit[end_of_block].bitlen);
}

}  // namespace sxpak
