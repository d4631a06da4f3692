/*
 * Writes DEFLATE block framing: stored blocks split to fit their 16-bit length field, and a
 * dynamic block's header. Its code lengths are first packed into run-length items, and their
 * symbol counts feed the code-length code.
 */
#include "deflate/format/block_writer.h"

namespace sxpak {

void write_stored_blocks(BitWriter& bw, const uint8_t* data, size_t length, bool last) {
    // A do-while, so length 0 still gives one empty stored block; 70,000 bytes become 65,535 and
    // 4,465, and only the second is final.
    do {
        unsigned piece = length < 65535 ? static_cast<unsigned>(length) : 65535;
        length -= piece;
        write_block_type(bw, BlockType::stored, last && length == 0);
        bits_copy_stored(bw, data, piece, 1);
        data += piece;
    } while (length > 0);
}

void length_runs_clear(LengthRuns& runs) {
    runs.count = 0;
    runs.freq.fill(0);
}

void add_length_runs(LengthRuns& runs, const uint8_t* lengths, unsigned n) {
    auto add = [&runs](unsigned symbol, unsigned extra) {
        runs.freq[symbol]++;
        runs.items[runs.count++] = static_cast<uint16_t>(symbol | extra << 5);
    };
    for (unsigned i = 0; i < n;) {
        unsigned v = lengths[i], run = 1;
        while (i + run < n && lengths[i + run] == v) run++;
        unsigned left = run;
        if (v == 0) {
            // A zero run of 150 gives 18 for 138 zeros (extra 127), then 18 for 12 (extra 1); one
            // or two zeros left go one by one.
            while (left >= 11) {
                unsigned r = left < 138 ? left : 138;
                add(18, r - 11);
                left -= r;
            }
            if (left >= 3) {
                add(17, left - 3);
                left = 0;
            }
        } else if (left >= 4) {
            add(v, 0);
            left--;
            while (left >= 3) {
                unsigned r = left < 6 ? left : 6;
                add(16, r - 3);
                left -= r;
            }
        }
        for (; left > 0; left--) add(v, 0);
        i += run;
    }
}

void write_dynamic_header(BitWriter& bw, const DynamicHeader& header) {
    bits_put(bw, header.lit_count - 257, 5);
    bits_put(bw, header.dist_count - 1, 5);
    bits_put(bw, header.clen_count - 4, 4);
    // Each code-length code's length takes 3 bits, in clen_order, and only the first clen_count
    // are sent.
    for (unsigned r = 0; r < header.clen_count; r++) bits_put(bw, header.clen[clen_order[r]].bitlen, 3);
    const LengthRuns& runs = *header.runs;
    for (unsigned r = 0; r < runs.count; r++) {
        unsigned symbol = runs.items[r] & 31, extra = runs.items[r] >> 5;
        bits_put(bw, header.clen[symbol].codeword, header.clen[symbol].bitlen);
        if (clen_extra_bits[symbol] != 0) bits_put(bw, extra, clen_extra_bits[symbol]);
    }
}

}  // namespace sxpak
