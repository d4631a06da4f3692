// The near-optimal compressor's parse, shared by its files: the listed
// matches, the cost model and cheapest path, and the plan of a block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "deflate/format/block_writer.h"
#include "deflate/format/code_lookup.h"
#include "deflate/format/huffman.h"
#include "deflate/optimal/optimal.h"

namespace sxpak {

// Chunk: the positions whose matches are listed at once and parsed together.
// The match list has room for four per position on average; a chunk ends
// early when a position might not fit.
constexpr size_t match_capacity = size_t{4} * optimal_span;
constexpr unsigned unit_size = 4096;  // block boundaries fall between units
constexpr unsigned max_units = optimal_span / unit_size;
// Longer blocks were never cheaper by more than a few bytes in a file, and
// the chooser's time grows with the longest block it weighs.
constexpr unsigned max_block_units = 128;
constexpr unsigned hist_size = lit_symbols + dist_symbols;

// Costs are in sixteenths of a bit.
constexpr uint32_t bit_cost = 16;

constexpr uint32_t pack(unsigned length, uint32_t distance) { return length << 16 | distance; }
constexpr unsigned length_of(uint32_t c) { return c >> 16; }
constexpr unsigned distance_of(uint32_t c) { return c & 0xFFFF; }
constexpr uint64_t choice_key(uint32_t cost, uint32_t choice) { return uint64_t{cost} << 32 | choice; }

// A listed match also carries its distance code, which every parse needs.
constexpr unsigned listed_length(uint32_t m) { return m >> 20; }
constexpr unsigned listed_code(uint32_t m) { return (m >> 15) & 31; }
constexpr unsigned listed_distance(uint32_t m) { return m & 0x7FFF; }
inline uint32_t match_entry(unsigned length, uint32_t distance) {
    return length << 20 | dist_code(distance - 1) << 15 | distance;
}

// A block's counts and, once planned, its codes and header.
struct Plan {
    std::array<uint32_t, hist_size> freq;  // literal/length symbols, then distance codes
    std::array<uint8_t, hist_size> len;
    unsigned lit_count, dist_count, clen_count;
    std::array<uint8_t, clen_symbols> clen_len;
    LengthRuns runs;
    uint64_t dynamic_bits;  // header and symbols, without the 3 type bits
    uint64_t fixed_bits;
};

constexpr std::array<uint8_t, hist_size> make_fixed_lengths() {
    std::array<uint8_t, hist_size> l{};
    for (unsigned s = 0; s < lit_symbols; s++) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (unsigned s = 0; s < dist_symbols; s++) l[lit_symbols + s] = 5;
    return l;
}
constexpr std::array<uint8_t, hist_size> fixed_lengths = make_fixed_lengths();

constexpr std::array<uint8_t, hist_size> make_extra_bits() {
    std::array<uint8_t, hist_size> e{};
    for (unsigned c = 0; c < 29; c++) e[257 + c] = len_extra_bits[c];
    for (unsigned c = 0; c < dist_symbols; c++) e[lit_symbols + c] = dist_extra_bits[c];
    return e;
}
constexpr std::array<uint8_t, hist_size> extra_bits = make_extra_bits();

inline unsigned length_symbol(unsigned length) { return 257 + code_lookup.len_symbol_of[length - 3]; }
inline unsigned distance_symbol(unsigned distance) { return dist_code(distance - 1); }

struct CostModel {
    std::array<uint32_t, 256> literal;
    std::array<uint32_t, max_match + 1> length;  // by match length
    std::array<uint32_t, dist_symbols> distance;  // by distance code, extra bits included
};

// log2 in sixteenths of a bit, for counts below 2^24.
[[nodiscard]] uint32_t log2_16(uint32_t x);

// Costs from code lengths, from counts, and the first guess for a chunk.
void model_from_lengths(CostModel& m, const uint8_t* len);
void model_from_counts(CostModel& m, const uint32_t* freq);
void model_first(CostModel& m, const uint8_t* d, size_t from, size_t to);

// Cuts the matches listed for the positions before end to end there, for
// the parses that stop at end; the later parses stop there too.
void cut_matches(Optimizer& z, size_t chunk, size_t from, size_t end);

// A stretch of the span: its data, the start of its chunk (where z.choice
// and z.cost are indexed from), and the positions [from, to).
struct Stretch {
    const uint8_t* d;
    size_t chunk;
    size_t from;
    size_t to;
};

// Cheapest path from each position of the stretch to its end, the matches
// cut to end there. Of equal costs a literal is taken before a match, a
// nearer match before a farther one and a shorter length before a longer.
// With longest_only, a match is weighed at its full length alone: enough
// for a parse that only gathers counts for the next one, at a fraction of
// the time.
template <bool longest_only>
void cheapest_path(Optimizer& z, const CostModel& m, const Stretch& s);

// Codes, header and the two costs of the counts in p.freq.
void plan_block(Plan& p);

// Parses and emits the chunk [chunk, chunk + length) whose matches are
// listed; last: the chunk ends the stream.
void compress_chunk(Optimizer& z, const uint8_t* d, size_t chunk, size_t length, bool last);

}  // namespace sxpak
