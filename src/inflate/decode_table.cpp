// The decoder's table builder: a Huffman code's lengths into the lookup
// tables the decoder reads, a root table and subtables for the longer codes.
#include <cstring>

#include "base/deflate_tables.h"
#include "inflate/inflate.h"

namespace sxpak {

namespace {

constexpr unsigned longest_code = 15;
constexpr unsigned max_symbols = 288;

// What a symbol decodes to, without the bit count.
constexpr DecodeEntry symbol_entry(CodeKind kind, unsigned symbol) {
    switch (kind) {
        case CodeKind::literal_length:
            if (symbol < 256) return entry_literal | symbol << 16;
            if (symbol == 256) return entry_end_of_block;
            if (symbol < 286)
                return DecodeEntry{length_base[symbol - 257]} << 16 | DecodeEntry{len_extra_bits[symbol - 257]} << 8;
            return entry_invalid;   // 286 and 287 exist only in the fixed code
        case CodeKind::distance:
            if (symbol < 30) return DecodeEntry{distance_base[symbol]} << 16 | DecodeEntry{dist_extra_bits[symbol]} << 8;
            return entry_invalid;
        case CodeKind::code_length:
            return entry_literal | symbol << 16;
    }
    return entry_invalid;
}

}  // namespace

TableResult build_decode_table(DecodeEntry* table, unsigned table_size, unsigned root_bits,
                               const uint8_t* lengths, unsigned n, CodeKind kind) {
    const unsigned root_size = 1u << root_bits;
    if (n > max_symbols || root_size > table_size) return TableResult::invalid;

    unsigned count[longest_code + 1] = {};
    for (unsigned i = 0; i < n; ++i) {
        if (lengths[i] > longest_code) return TableResult::invalid;
        ++count[lengths[i]];
    }
    if (count[0] == n) {
        for (unsigned i = 0; i < root_size; ++i) table[i] = entry_invalid;
        return TableResult::complete;
    }
    unsigned kmax = longest_code;
    while (count[kmax] == 0) --kmax;

    // Code space: over-subscription is refused; what is left over makes the
    // code incomplete.
    int spare = 1;
    for (unsigned len = 1; len <= kmax; ++len) {
        spare = 2 * spare - static_cast<int>(count[len]);
        if (spare < 0) return TableResult::invalid;
    }
    TableResult result = TableResult::complete;
    if (spare > 0) {
        // Only codes that fit the root table are built incomplete; the spare
        // patterns decode as invalid once kmax bits are there.
        if (kmax > root_bits) return TableResult::incomplete;
        for (unsigned i = 0; i < root_size; ++i) table[i] = entry_invalid | kmax;
        if (kmax > 1) result = TableResult::incomplete;
    }

    // Symbols by length, ties by symbol: the canonical order (RFC 1951 3.2.2).
    unsigned offset[longest_code + 2];
    offset[1] = 0;
    for (unsigned len = 1; len <= longest_code; ++len) offset[len + 1] = offset[len] + count[len];
    uint16_t sorted[max_symbols];
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i] != 0) sorted[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    const unsigned coded = n - count[0];

    unsigned remaining[longest_code + 1];
    memcpy(remaining, count, sizeof remaining);
    unsigned next_free = root_size;
    unsigned current_prefix = ~0u;
    unsigned sub_start = 0;
    unsigned sub_bits = 0;
    // The canonical code, kept bit-reversed as the tables are indexed: a
    // longer code appends zero bits, which leaves the reversed value alone.
    unsigned reversed = 0;
    // A complete code fills the root table by doubling: the codes of each
    // length are stored once in a table that size, which is then copied onto
    // its own end for the next length. Every slot ends up written.
    const bool doubling = spare == 0;
    unsigned filled_bits = 1;
    for (unsigned k = 0; k < coded; ++k) {
        unsigned symbol = sorted[k];
        unsigned len = lengths[symbol];
        if (doubling) {
            unsigned target = len < root_bits ? len : root_bits;
            for (; filled_bits < target; ++filled_bits)
                memcpy(table + (1u << filled_bits), table, sizeof(DecodeEntry) << filled_bits);
        }
        DecodeEntry entry = symbol_entry(kind, symbol);
        if (!(entry & (entry_literal | entry_end_of_block | entry_invalid))) {
            // A length or distance: bits 0-7 count code and extra bits
            // together, bits 8-11 the code's own bits at its table level.
            unsigned extra = (entry >> 8) & 0xF;
            unsigned level_len = len <= root_bits ? len : len - root_bits;
            entry = (entry & 0xFFFF0000u) | level_len << 8 | extra;
        }
        if (len <= root_bits) {
            if (doubling) {
                table[reversed] = entry + len;
            } else {
                for (unsigned i = reversed; i < root_size; i += 1u << len) table[i] = entry + len;
            }
        } else {
            // Codes longer than the root go to a sub-table per root prefix,
            // wide enough for the longest code under that prefix. In
            // canonical order a prefix's codes come one after another.
            unsigned prefix = reversed & (root_size - 1);
            if (prefix != current_prefix) {
                sub_bits = len - root_bits;
                int left = 1 << sub_bits;
                while (root_bits + sub_bits < kmax) {
                    left -= static_cast<int>(remaining[root_bits + sub_bits]);
                    if (left <= 0) break;
                    ++sub_bits;
                    left <<= 1;
                }
                if (next_free + (1u << sub_bits) > table_size) return TableResult::invalid;
                sub_start = next_free;
                next_free += 1u << sub_bits;
                table[prefix] = entry_subtable | sub_bits << 8 | sub_start << 16 | root_bits;
                current_prefix = prefix;
            }
            unsigned sub_len = len - root_bits;
            for (unsigned i = reversed >> root_bits; i < (1u << sub_bits); i += 1u << sub_len)
                table[sub_start + i] = entry + sub_len;
        }
        --remaining[len];
        // Next code of this length, bit-reversed.
        unsigned bit = 1u << (len - 1);
        while (reversed & bit) {
            reversed ^= bit;
            bit >>= 1;
        }
        reversed |= bit;
    }
    if (doubling)
        for (; filled_bits < root_bits; ++filled_bits)
            memcpy(table + (1u << filled_bits), table, sizeof(DecodeEntry) << filled_bits);
    return result;
}

}  // namespace sxpak
