#include "deflate/lazy/block_collector.h"

#include "deflate/format/block_writer.h"
#include "deflate/lazy/lazy_compressor.h"

namespace sxpak {

void block_reset(LazyCompressor& d) {
    CodeTables& codes = d.codes;
    BlockState& block = d.block;
    for (int n = 0; n < lit_symbols; n++) codes.lit_tree[n].weight = 0;
    for (int n = 0; n < dist_symbols; n++) codes.dist_tree[n].weight = 0;
    for (int n = 0; n < clen_symbols; n++) codes.clen_tree[n].weight = 0;
    codes.lit_tree[end_of_block].weight = 1;
    codes.dyn_bits = codes.fixed_bits = 0;
    block.sym_count = block.dist_count = block.flag_count = 0;
    block.flag_byte = 0;
    block.flag_mask = 1;
}

namespace {

// The lengths of a tree's symbols 0..last, run-length coded onto the runs.
[[gnu::cold]] void add_tree_runs(LengthRuns& runs, const CodeEntry* tree, int last) {
    uint8_t lengths[lit_symbols];
    for (int n = 0; n <= last; n++) lengths[n] = static_cast<uint8_t>(tree[n].bitlen);
    add_length_runs(runs, lengths, static_cast<unsigned>(last + 1));
}

// Builds the code-length code; returns the index in clen_order of the last
// length sent (at least 3, so that four are always sent).
[[gnu::cold]] int build_clen_code(CodeTables& codes) {
    length_runs_clear(codes.runs);
    add_tree_runs(codes.runs, codes.lit_tree.data(), codes.lit_spec.last_used);
    add_tree_runs(codes.runs, codes.dist_tree.data(), codes.dist_spec.last_used);
    for (int s = 0; s < clen_symbols; s++) codes.clen_tree[s].weight = static_cast<uint16_t>(codes.runs.freq[s]);
    build_code(codes, codes.clen_spec);
    int index = clen_symbols - 1;
    while (index >= 4 && codes.clen_tree[clen_order[index]].bitlen == 0) index--;
    codes.dyn_bits += 3 * static_cast<uint32_t>(index + 1) + 5 + 5 + 4;
    return index;
}

// The symbols go out through a local copy of the bit writer's state, which
// the compiler can keep in registers (the stores into the sink's bytes may
// alias anything in memory). Each symbol's fields are joined into one value,
// at most 48 bits, and whole bytes leave after every symbol without a test.
void emit_symbols(BitWriter& bit_writer, const BlockState& block, const BlockCodes& codes) {
    bits_spill_bytes(bit_writer);
    ByteSink& sink = *bit_writer.sink;
    uint64_t acc = bit_writer.acc;
    unsigned fill = bit_writer.fill;  // below 8 between symbols
    uint8_t* out = sink.buffer + sink.count;
    uint8_t* const out_end = sink.buffer + sink.capacity;

    const uint8_t* syms = block.sym_buf.data();
    const uint16_t* dists = block.dist_buf.data();
    const uint8_t* kinds = block.kind_flags.data();
    unsigned flags = 0;
    for (unsigned i = 0; i < block.sym_count; i++) {
        if ((i & 7) == 0) flags = kinds[i >> 3];
        unsigned lc = syms[i];
        if ((flags & 1) == 0) {
            CodeEntry e = codes.lit[lc];
            acc |= static_cast<uint64_t>(e.codeword) << fill;
            fill += e.bitlen;
        } else {
            JoinedBits m = match_bits(codes, lc, *dists++);
            acc |= m.value << fill;
            fill += m.count;
        }
        flags >>= 1;

        uint64_t v = acc;
        memcpy(out, &v, 8);
        out += fill >> 3;
        acc >>= fill & ~7u;
        fill &= 7;
        if (out >= out_end) {
            sink.count = static_cast<unsigned>(out - sink.buffer);
            sink_spill(sink);
            out = sink.buffer + sink.count;
        }
    }
    sink.count = static_cast<unsigned>(out - sink.buffer);
    bit_writer.acc = acc;
    bit_writer.fill = fill;
    write_end_of_block(bit_writer, codes);
}

}  // namespace

bool block_ends_early(const LazyCompressor& d) {
    const MatchState& matcher = d.match;
    const BlockState& block = d.block;
    if (matcher.engine_level <= 2) return false;
    uint32_t estimate = block.sym_count * 8;
    for (int c = 0; c < dist_symbols; c++)
        estimate += d.codes.dist_tree[c].weight * (5u + dist_extra_bits[c]);
    estimate >>= 3;
    // Input covered so far; the block's origin may lie below the window.
    uint32_t covered = static_cast<uint32_t>(static_cast<int64_t>(matcher.cur_pos) - matcher.block_origin);
    return block.dist_count < block.sym_count / 2 && estimate < covered / 2;
}

bool block_write(BlockState& block, CodeTables& codes, BitWriter& bits, const StoredBytes& stored, int last) {
    block.kind_flags[block.flag_count] = block.flag_byte;

    build_code(codes, codes.lit_spec);
    build_code(codes, codes.dist_spec);
    int index = build_clen_code(codes);

    uint32_t dyn_bytes = (codes.dyn_bits + 3 + 7) >> 3;
    uint32_t fixed_bytes = (codes.fixed_bits + 3 + 7) >> 3;
    uint32_t best = fixed_bytes <= dyn_bytes ? fixed_bytes : dyn_bytes;

    if (static_cast<uint64_t>(stored.length) + 4 <= best && stored.data != nullptr) {
        write_stored_blocks(bits, stored.data, stored.length, last != 0);
        return true;
    }
    if (fixed_bytes == best) {
        write_block_type(bits, BlockType::fixed, last != 0);
        emit_symbols(bits, block, {fixed_codes.lit.data(), fixed_codes.dist.data()});
    } else {
        write_block_type(bits, BlockType::dynamic, last != 0);
        DynamicHeader header = {static_cast<unsigned>(codes.lit_spec.last_used + 1),
                                static_cast<unsigned>(codes.dist_spec.last_used + 1), static_cast<unsigned>(index + 1),
                                codes.clen_tree.data(), &codes.runs};
        write_dynamic_header(bits, header);
        emit_symbols(bits, block, {codes.lit_tree.data(), codes.dist_tree.data()});
    }
    return false;
}

void block_flush(LazyCompressor& d, const uint8_t* data, uint32_t stored_len, int last) {
    (void)block_write(d.block, d.codes, d.bits, {data, stored_len}, last);
    block_reset(d);
    if (last) bits_align(d.bits);
}

}  // namespace sxpak
