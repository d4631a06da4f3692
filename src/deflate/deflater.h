// A compression's whole working state in one record, and the entry that runs
// it. Nothing of a compression lives outside its Deflater, so each thread
// can run its own.
#pragma once

#include <cstdint>

#include "deflate/bitwriter.h"
#include "deflate/compress_io.h"
#include "deflate/huffman.h"
#include "deflate/match.h"
#include "deflate/optimal.h"
#include "deflate/trees.h"

namespace sxpak {

struct Deflater {
    // The sliding window; input is read straight into it. It is not cleared
    // between streams: the comparison past the end of the input reads what
    // an earlier stream left there.
    alignas(64) uint8_t window[lz_window_size + lz_window_slack];
    MatchState match;
    BlockState block;
    CodeTables codes;
    BitWriter bits;
    const ByteSource* source;
    Optimizer optimal;  // levels 10 to 12, allocated by deflater_reserve
    void* allocation;   // what deflater_free releases
};

// A Deflater with a zeroed window, or null when memory runs out.
[[nodiscard]] Deflater* deflater_create();
void deflater_free(Deflater* d);

// Allocates what a level needs beyond the record (levels 10 to 12: the
// working memory of the near-optimal parse); false when memory runs out.
[[nodiscard]] bool deflater_reserve(Deflater& d, int level);

// The gzip extra-flags byte (XFL) for a level: 4 at level 1, 2 (maximum
// compression) from level 9 on.
constexpr uint8_t deflate_extra_flags(int level) { return level == 1 ? 4 : level >= 9 ? 2 : 0; }

// Compresses source to its end into sink, the final block included and the
// output aligned to a byte; sink is not flushed. -1, with nothing read, for
// a level outside 1 to 12 or one whose memory cannot be had; else 0. A read
// error ends the input.
[[nodiscard]] int deflate_stream(Deflater& d, const ByteSource& source, ByteSink& sink, int level);

// Records a literal (dist 0, lc the byte) or a match (dist 1..32506, lc the
// length - 3); 1 when the block should end now.
inline int record_symbol(Deflater& d, unsigned dist, unsigned lc) {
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
