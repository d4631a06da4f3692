// The lazy compressor's whole working state, levels 1 to 9: the window, the
// match finder's chains, the block being collected, its codes and the bit
// writer. Nothing of a compression lives outside its record, so each thread
// can run its own.
#pragma once

#include <cstdint>

#include "deflate/format/bitwriter.h"
#include "deflate/format/compress_io.h"
#include "deflate/format/huffman.h"
#include "deflate/lazy/block_collector.h"
#include "deflate/lazy/match_finder.h"

namespace sxpak {

struct LazyCompressor {
    // The sliding window; input is read straight into it. It is not cleared
    // between streams: the comparison past the end of the input reads what
    // an earlier stream left there.
    alignas(64) uint8_t window[lz_window_size + lz_window_slack];
    MatchState match;
    BlockState block;
    CodeTables codes;
    BitWriter bits;
    const ByteSource* source;
};

// Readies a record whose memory is zeroed (its window included).
void lazy_init(LazyCompressor& d);

// A record of its own for a thread, zeroed, or null when memory runs out.
[[nodiscard]] LazyCompressor* lazy_create();
void lazy_free(LazyCompressor* d);

// Compresses source to its end into sink at a level from 1 to 9, the final
// block included and the output aligned to a byte; sink is not flushed.
void lazy_stream(LazyCompressor& d, const ByteSource& source, ByteSink& sink, int level);

// Records a literal (dist 0, lc the byte) or a match (dist 1..32506, lc the
// length - 3); 1 when the block should end now.
inline int record_symbol(LazyCompressor& d, unsigned dist, unsigned lc) {
    BlockState& block = d.block;
    CodeTables& codes = d.codes;
    block.sym_buf[block.sym_count++] = static_cast<uint8_t>(lc);
    if (dist == 0) {
        codes.lit_tree[lc].weight++;
    } else {
        unsigned dm = dist - 1;
        codes.lit_tree[257 + code_lookup.len_symbol_of[lc]].weight++;
        codes.dist_tree[dist_code(dm)].weight++;
        block.dist_buf[block.dist_count++] = static_cast<uint16_t>(dm);
        block.flag_byte |= block.flag_mask;
    }
    block.flag_mask = static_cast<uint8_t>(block.flag_mask << 1);
    if ((block.sym_count & 7) == 0) {
        block.kind_flags[block.flag_count++] = block.flag_byte;
        block.flag_byte = 0;
        block.flag_mask = 1;
    }
    if ((block.sym_count & (early_end_interval - 1)) == 0 && block_ends_early(d)) return 1;
    return block.sym_count == block_symbol_limit || block.dist_count == dist_buffer_size;
}

}  // namespace sxpak
