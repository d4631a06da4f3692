#include "deflate/lazy/block_collector.h"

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

// The code lengths of symbols 0..last, run-length coded with the repeat
// symbols 16, 17 and 18. Counting and sending walk the same runs.
enum class RunPass { count, send };

template <RunPass pass>
void walk_runs(LazyCompressor& d, CodeEntry* tree, int last) {
    CodeEntry* clen = d.codes.clen_tree.data();
    BitWriter& bw = d.bits;
    auto symbol = [clen, &bw](int s) {
        if constexpr (pass == RunPass::count)
            clen[s].weight++;
        else
            bits_put(bw, clen[s].codeword, clen[s].bitlen);
    };
    // A length no code has, so that the final run ends at last.
    if constexpr (pass == RunPass::count) tree[last + 1].bitlen = 0xFFFF;

    int prev = -1;
    int next = tree[0].bitlen;
    int run = 0;
    int max_run = 7, min_run = 4;
    if (next == 0) max_run = 138, min_run = 3;

    for (int n = 0; n <= last; n++) {
        int cur = next;
        next = tree[n + 1].bitlen;
        if (++run < max_run && cur == next) continue;
        if (run < min_run) {
            if constexpr (pass == RunPass::count) {
                clen[cur].weight = static_cast<uint16_t>(clen[cur].weight + run);
            } else {
                do symbol(cur);
                while (--run != 0);
            }
        } else if (cur != 0) {
            if (cur != prev) {
                symbol(cur);
                run--;
            }
            symbol(16);
            if constexpr (pass == RunPass::send) bits_put(bw, static_cast<unsigned>(run - 3), 2);
        } else if (run <= 10) {
            symbol(17);
            if constexpr (pass == RunPass::send) bits_put(bw, static_cast<unsigned>(run - 3), 3);
        } else {
            symbol(18);
            if constexpr (pass == RunPass::send) bits_put(bw, static_cast<unsigned>(run - 11), 7);
        }
        run = 0;
        prev = cur;
        if (next == 0) {
            max_run = 138, min_run = 3;
        } else if (cur == next) {
            max_run = 6, min_run = 3;
        } else {
            max_run = 7, min_run = 4;
        }
    }
}

void count_runs(LazyCompressor& d, CodeEntry* tree, int last) { walk_runs<RunPass::count>(d, tree, last); }
void emit_runs(LazyCompressor& d, CodeEntry* tree, int last) { walk_runs<RunPass::send>(d, tree, last); }

// Builds the code-length code; returns the index in clen_order of the last
// length sent (at least 3, so that four are always sent).
int build_clen_code(LazyCompressor& d) {
    CodeTables& codes = d.codes;
    count_runs(d, codes.lit_tree.data(), codes.lit_spec.last_used);
    count_runs(d, codes.dist_tree.data(), codes.dist_spec.last_used);
    build_code(codes, codes.clen_spec);
    int index = clen_symbols - 1;
    while (index >= 4 && codes.clen_tree[clen_order[index]].bitlen == 0) index--;
    codes.dyn_bits += 3 * static_cast<uint32_t>(index + 1) + 5 + 5 + 4;
    return index;
}

void emit_dynamic_header(LazyCompressor& d, int lcodes, int dcodes, int blcodes) {
    CodeTables& codes = d.codes;
    bits_put(d.bits, static_cast<unsigned>(lcodes - 257), 5);
    bits_put(d.bits, static_cast<unsigned>(dcodes - 1), 5);
    bits_put(d.bits, static_cast<unsigned>(blcodes - 4), 4);
    for (int r = 0; r < blcodes; r++) bits_put(d.bits, codes.clen_tree[clen_order[r]].bitlen, 3);
    emit_runs(d, codes.lit_tree.data(), lcodes - 1);
    emit_runs(d, codes.dist_tree.data(), dcodes - 1);
}

// The symbols go out through a local copy of the bit writer's state, which
// the compiler can keep in registers (the stores into the sink's bytes may
// alias anything in memory). Each symbol's fields are joined into one value,
// at most 48 bits, and whole bytes leave after every symbol without a test.
void emit_symbols(LazyCompressor& d, const CodeEntry* ltree, const CodeEntry* dtree) {
    BitWriter& bit_writer = d.bits;
    const BlockState& block = d.block;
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
            CodeEntry e = ltree[lc];
            acc |= static_cast<uint64_t>(e.codeword) << fill;
            fill += e.bitlen;
        } else {
            unsigned c = code_lookup.len_symbol_of[lc];
            CodeEntry e = ltree[257 + c];
            uint64_t bits = e.codeword | static_cast<uint64_t>(code_lookup.len_extra_of[lc]) << e.bitlen;
            unsigned n = e.bitlen + len_extra_bits[c];
            unsigned d = *dists++;
            c = dist_code(d);
            e = dtree[c];
            bits |= (e.codeword | static_cast<uint64_t>(d - code_lookup.dist_base[c]) << e.bitlen) << n;
            n += e.bitlen + dist_extra_bits[c];
            acc |= bits << fill;
            fill += n;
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
    bits_put(bit_writer, ltree[end_of_block].codeword, ltree[end_of_block].bitlen);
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

void block_flush(LazyCompressor& d, const uint8_t* data, uint32_t stored_len, int last) {
    CodeTables& codes = d.codes;
    d.block.kind_flags[d.block.flag_count] = d.block.flag_byte;

    build_code(codes, codes.lit_spec);
    build_code(codes, codes.dist_spec);
    int index = build_clen_code(d);

    uint32_t dyn_bytes = (codes.dyn_bits + 3 + 7) >> 3;
    uint32_t fixed_bytes = (codes.fixed_bits + 3 + 7) >> 3;
    uint32_t best = fixed_bytes <= dyn_bytes ? fixed_bytes : dyn_bytes;

    if (static_cast<uint64_t>(stored_len) + 4 <= best && data != nullptr) {
        bits_put(d.bits, static_cast<unsigned>(last), 3);
        bits_copy_stored(d.bits, data, stored_len, 1);
    } else if (fixed_bytes == best) {
        bits_put(d.bits, 2 + static_cast<unsigned>(last), 3);
        emit_symbols(d, fixed_codes.lit.data(), fixed_codes.dist.data());
    } else {
        bits_put(d.bits, 4 + static_cast<unsigned>(last), 3);
        emit_dynamic_header(d, codes.lit_spec.last_used + 1, codes.dist_spec.last_used + 1, index + 1);
        emit_symbols(d, codes.lit_tree.data(), codes.dist_tree.data());
    }
    block_reset(d);
    if (last) bits_align(d.bits);
}

}  // namespace sxpak
