// Length-limited canonical Huffman codes for the block encoder, with the
// block's cost in bits under the new code and under the fixed code.
#pragma once

#include <array>
#include <cstdint>

#include "base/deflate_tables.h"
#include "deflate/format/bitwriter.h"

namespace sxpak {

// One tree entry. While a tree is built the words hold the frequency and the
// parent node; once the code is assigned they hold the bit-reversed codeword
// and the code length (0: no code).
struct CodeEntry {
    union {
        uint16_t weight;
        uint16_t codeword;
    };
    union {
        uint16_t parent;
        uint16_t bitlen;
    };
};

constexpr int lit_symbols = 286;    // literals, end of block, length codes
constexpr int dist_symbols = 30;
constexpr int clen_symbols = 19;
constexpr int heap_size = 2 * lit_symbols + 1;  // symbols plus internal nodes
constexpr int max_code_bits = 15;
constexpr int max_clen_bits = 7;
constexpr int end_of_block = 256;


// Code lengths, run-length coded: each item a code-length symbol (0 to 18)
// | its extra value << 5, with the count of each symbol.
struct LengthRuns {
    std::array<uint16_t, lit_symbols + dist_symbols> items;
    unsigned count;
    std::array<uint32_t, clen_symbols> freq;
};

using LengthHistogram = std::array<uint16_t, max_code_bits + 1>;  // codes per length

// Canonical codes for symbols 0..last from their bitlen and the histogram.
constexpr void assign_codes(CodeEntry* tree, int last, const LengthHistogram& hist) {
    std::array<uint16_t, max_code_bits + 1> next_code{};
    uint16_t code = 0;
    for (int bits = 1; bits <= max_code_bits; bits++) {
        code = static_cast<uint16_t>((code + hist[bits - 1]) << 1);
        next_code[bits] = code;
    }
    for (int n = 0; n <= last; n++) {
        int len = tree[n].bitlen;
        if (len == 0) continue;
        tree[n].codeword = static_cast<uint16_t>(bits_reverse(next_code[len]++, len));
    }
}

// Canonical codes for symbols 0..count-1 from their lengths (0: no code).
inline void codes_from_lengths(const uint8_t* lengths, unsigned count, CodeEntry* code) {
    LengthHistogram hist{};
    for (unsigned s = 0; s < count; s++) {
        code[s].bitlen = lengths[s];
        hist[lengths[s]]++;
    }
    hist[0] = 0;
    assign_codes(code, static_cast<int>(count) - 1, hist);
}

struct FixedCodes {
    std::array<CodeEntry, 288> lit;
    std::array<CodeEntry, dist_symbols> dist;
};

constexpr FixedCodes make_fixed_codes() {
    FixedCodes f{};
    LengthHistogram hist{};
    for (int n = 0; n < 288; n++) {
        int len = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        f.lit[n].bitlen = static_cast<uint16_t>(len);
        hist[len]++;
    }
    assign_codes(f.lit.data(), 287, hist);
    for (int n = 0; n < dist_symbols; n++) {
        f.dist[n].bitlen = 5;
        f.dist[n].codeword = static_cast<uint16_t>(bits_reverse(static_cast<unsigned>(n), 5));
    }
    return f;
}

inline constexpr FixedCodes fixed_codes = make_fixed_codes();

// One alphabet: its tree, its fixed code (or null) and its extra bits.
struct TreeSpec {
    CodeEntry* dyn_entries;
    const CodeEntry* fixed_entries;
    const uint8_t* extra_table;
    int extra_from;  // first symbol extra_table applies to
    int symbol_count;
    int length_limit;
    int last_used;  // highest symbol with a code, set by build_code
};

// Scratch of one build: a min-heap in entries[1..heap_count], each entry a
// node's order key (its weight above its depth, so that one comparison orders
// by weight and then by depth) above the node; past the last entry, one that
// no node beats. The nodes taken out of the heap are stored in sorted
// downward from the top, root last.
struct HeapScratch {
    std::array<uint64_t, lit_symbols + 2> entries;
    std::array<int, heap_size> sorted;
    int heap_count;
    int sorted_from;
};

// The code tables and the cost accumulators of the block being built, with
// the scratch their construction works in.
struct CodeTables {
    std::array<CodeEntry, heap_size> lit_tree;
    std::array<CodeEntry, 2 * dist_symbols + 1> dist_tree;
    std::array<CodeEntry, 2 * clen_symbols + 1> clen_tree;
    LengthRuns runs;      // the code lengths as the header sends them
    uint32_t dyn_bits;    // block cost with the dynamic codes and header
    uint32_t fixed_bits;  // block cost with the fixed codes
    LengthHistogram len_histogram;
    TreeSpec lit_spec;
    TreeSpec dist_spec;
    TreeSpec clen_spec;
    HeapScratch heap;
};

// Points the three alphabets at their trees; the tables must not move after.
void codes_init(CodeTables& codes);

// Builds the alphabet's code from the weights of its tree and adds the block's
// cost to dyn_bits (and fixed_bits for alphabets with a fixed code). The
// lazy compressor's code builder: of equal weights the flatter subtree
// merges first.
void build_code(CodeTables& codes, TreeSpec& spec);

// The near-optimal compressor's code builder: length-limited code lengths
// for freq[0, count), at least two of them non-zero. Of equal weights the
// lower symbol is taken first, so on ties its lengths may differ from
// build_code's; each compressor's output depends on its own builder.
void limited_code_lengths(const uint32_t* freq, unsigned count, unsigned limit, uint8_t* len);

}  // namespace sxpak
