#include "inflate/inflate.h"

#include <cstring>

#include "base/bytes.h"
#include "base/cpu_features.h"
#include "base/deflate_tables.h"
#include "inflate/decoder_state.h"

namespace sxpak {

namespace {

constexpr unsigned max_symbols = 288;

// decode_symbol_slowly's result when the block ends: no inflate result.
constexpr int block_ended = -1;

// One literal or match, fetching input a byte at a time: near the end of
// the input buffer, where bytes fetched ahead could not be handed back.
int decode_symbol_slowly(Decoder& d, const DecodeEntry* literal_table, const DecodeEntry* distance_table) {
    DecodeEntry e;
    unsigned extra;
    if (!decode_code(d, literal_table, literal_root_bits, e, extra)) return inflate_input_ended;
    if (e & entry_literal) {
        d.out[d.wp++] = static_cast<uint8_t>(e >> 16);
        return inflate_ok;
    }
    if (e & entry_invalid) return inflate_bad_data;
    if (e & entry_end_of_block) return block_ended;
    unsigned length = (e >> 16) + extra;

    if (!decode_code(d, distance_table, distance_root_bits, e, extra)) return inflate_input_ended;
    if (e & entry_invalid) return inflate_bad_data;
    unsigned distance = (e >> 16) + extra;
    if (distance > d.wp) return inflate_bad_data;   // before the stream's first byte
    uint8_t* to = d.out + d.wp;
    const uint8_t* from = to - distance;
    for (unsigned k = 0; k < length; ++k) to[k] = from[k];
    d.wp += length;
    return inflate_ok;
}

// Copies a match of length bytes from distance back; may write up to 15
// bytes past its end (into bytes not yet decoded, or the window's slack).
[[gnu::always_inline]] inline void copy_match(uint8_t* to, unsigned distance, unsigned length) {
    const uint8_t* from = to - distance;
    uint8_t* const stop = to + length;
    if (distance >= 8) {
        // Each word read lies wholly before the bytes this copy has yet to
        // write. Most matches are short: the first 16 bytes go unconditionally,
        // written out before the loop on purpose (folded into a do-while, the
        // compiler makes the whole decoder slower).
        uint64_t a;
        memcpy(&a, from, 8);
        memcpy(to, &a, 8);
        memcpy(&a, from + 8, 8);
        memcpy(to + 8, &a, 8);
        to += 16;
        from += 16;
        while (to < stop) {
            memcpy(&a, from, 8);
            memcpy(to, &a, 8);
            memcpy(&a, from + 8, 8);
            memcpy(to + 8, &a, 8);
            to += 16;
            from += 16;
        }
    } else if (distance == 1) {
        uint64_t v = 0x0101010101010101ull * *from;
        do {
            memcpy(to, &v, 8);
            memcpy(to + 8, &v, 8);
            to += 16;
        } while (to < stop);
    } else {
        // A short period: widen it to eight bytes or more, then copy words.
        unsigned period = distance;
        while (period < 8) period *= 2;
        for (unsigned k = 0; k < period; ++k) to[k] = from[k];
        to += period;
        from = to - period;
        while (to < stop) {
            uint64_t a;
            memcpy(&a, from, 8);
            memcpy(to, &a, 8);
            to += 8;
            from += 8;
        }
    }
}

// The low bits of x below the bit count in the low byte of entry: one
// instruction with BMI2, which the compiler does not always find itself.
template <bool bmi2>
[[gnu::always_inline]] inline uint64_t low_bits_of(uint64_t x, DecodeEntry entry) {
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (bmi2) {
        uint64_t r;
        asm("bzhi %2, %1, %0" : "=r"(r) : "r"(x), "r"(uint64_t{entry}));
        return r;
    }
#endif
    return x & low_bits(entry & 0xFF);
}

// Decodes literals and matches up to the end of the block. While 16 input
// bytes are buffered, whole 64-bit words are loaded without further checks;
// the bytes loaded ahead are handed back at the end of the stream.
template <bool bmi2>
[[gnu::always_inline]] inline int huffman_block_body(Decoder& d, const DecodeEntry* literal_table,
                                                    const DecodeEntry* distance_table) {
    constexpr uint64_t literal_mask = low_bits(literal_root_bits);
    constexpr uint64_t distance_mask = low_bits(distance_root_bits);
    for (;;) {
        if (d.wp > fast_output_limit) slide_window(d);

        // Pointers and their limits rather than indexes: fewer registers.
        const uint8_t* ip = d.in + d.pos;
        uint64_t bb = d.bb;
        unsigned bk = d.bk;
        uint8_t* const out = d.out;
        uint8_t* op = out + d.wp;
        uint8_t* const op_limit = out + fast_output_limit;
        int result = inflate_ok;

#define REFILL()                              \
    do {                                      \
        bb |= load_le64(ip) << bk;            \
        ip += (63 - bk) >> 3;                 \
        bk |= 56;                             \
    } while (0)
#define CONSUME(n)       \
    do {                 \
        bb >>= (n);      \
        bk -= (n);       \
    } while (0)

        // After a refill every bit of bb is input, also those above bk, so a
        // lookup after three literals (45 bits) still sees a whole code. Each
        // step starts with at least 56 bits and its first entry looked up;
        // a match takes at most 48 bits.
        if (d.fill - d.pos >= fast_input_margin && op <= op_limit) {
            const uint8_t* const ip_limit = d.in + d.fill - fast_input_margin;
            REFILL();
            DecodeEntry e = literal_table[bb & literal_mask];
            do {
                if (e & entry_literal) {
                    CONSUME(e & 0xFF);
                    *op++ = static_cast<uint8_t>(e >> 16);
                    e = literal_table[bb & literal_mask];
                    if (e & entry_literal) {
                        CONSUME(e & 0xFF);
                        *op++ = static_cast<uint8_t>(e >> 16);
                        e = literal_table[bb & literal_mask];
                        if (e & entry_literal) {
                            CONSUME(e & 0xFF);
                            *op++ = static_cast<uint8_t>(e >> 16);
                            e = literal_table[bb & literal_mask];
                        }
                    }
                    REFILL();
                    continue;
                }
                uint64_t saved = bb;
                // One test keeps the rare kinds off the path of a length.
                if (e & (entry_subtable | entry_end_of_block | entry_invalid)) [[unlikely]] {
                    if (e & entry_subtable) {
                        CONSUME(e & 0xFF);
                        saved = bb;
                        e = literal_table[(e >> 16) + (bb & low_bits((e >> 8) & 0xF))];
                        if (e & entry_literal) {
                            CONSUME(e & 0xFF);
                            *op++ = static_cast<uint8_t>(e >> 16);
                            REFILL();
                            e = literal_table[bb & literal_mask];
                            continue;
                        }
                    }
                    if (e & (entry_end_of_block | entry_invalid)) {
                        if (e & entry_invalid) {
                            result = inflate_bad_data;
                        } else {
                            CONSUME(e & 0xFF);
                            result = block_ended;
                        }
                        break;
                    }
                }
                // Code and extra bits go in one step: the entry holds both counts.
                CONSUME(e & 0xFF);
                unsigned length = (e >> 16) + static_cast<unsigned>(low_bits_of<bmi2>(saved, e) >> ((e >> 8) & 0xF));

                e = distance_table[bb & distance_mask];
                saved = bb;
                if (e & (entry_subtable | entry_invalid)) [[unlikely]] {
                    if (e & entry_subtable) {
                        CONSUME(e & 0xFF);
                        saved = bb;
                        e = distance_table[(e >> 16) + (bb & low_bits((e >> 8) & 0xF))];
                    }
                    if (e & entry_invalid) {
                        result = inflate_bad_data;
                        break;
                    }
                }
                CONSUME(e & 0xFF);
                unsigned distance =
                    (e >> 16) + static_cast<unsigned>(low_bits_of<bmi2>(saved, e) >> ((e >> 8) & 0xF));
                if (distance > static_cast<size_t>(op - out)) {
                    result = inflate_bad_data;   // before the stream's first byte
                    break;
                }
                // A step starts with 64 bits of input in bb and a match takes
                // at most 48, so the next entry (at most 15 bits) is looked up
                // before the refill, which it then need not wait for.
                e = literal_table[bb & literal_mask];
                REFILL();
                copy_match(op, distance, length);
                op += length;
            } while (ip <= ip_limit && op <= op_limit);
        }
#undef REFILL
#undef CONSUME

        d.pos = static_cast<unsigned>(ip - d.in);
        d.bb = bb;
        d.bk = bk;
        d.wp = static_cast<unsigned>(op - out);
        if (result == block_ended) return inflate_ok;
        if (result != inflate_ok) return result;
        if (d.wp > fast_output_limit) continue;
        if (d.fill - d.pos >= fast_input_margin) continue;
        result = decode_symbol_slowly(d, literal_table, distance_table);
        if (result == block_ended) return inflate_ok;
        if (result != inflate_ok) return result;
    }
}

// The same loop built twice: where the processor has BMI2, its shifts take
// the count in any register and leave the flags alone, which the loop, made
// of variable shifts, gains much from. Both start on a cache line: the loop's
// speed depends on where its branches fall, which edits elsewhere in this
// file would otherwise move.
[[gnu::aligned(64)]] int huffman_block_generic(Decoder& d, const DecodeEntry* literal_table, const DecodeEntry* distance_table) {
    return huffman_block_body<false>(d, literal_table, distance_table);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("bmi2"), gnu::aligned(64)]] int huffman_block_bmi2(Decoder& d, const DecodeEntry* literal_table,
                                              const DecodeEntry* distance_table) {
    return huffman_block_body<true>(d, literal_table, distance_table);
}
#endif

int decode_huffman_block(Decoder& d, const DecodeEntry* literal_table, const DecodeEntry* distance_table) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (cpu_features().bmi2) return huffman_block_bmi2(d, literal_table, distance_table);
#endif
    return huffman_block_generic(d, literal_table, distance_table);
}

int decode_stored_block(Decoder& d) {
    take_bits(d, d.bk & 7);
    if (!need_bits(d, 16)) return inflate_input_ended;
    unsigned length = take_bits(d, 16);
    if (!need_bits(d, 16)) return inflate_input_ended;
    if (length != (~d.bb & 0xFFFF)) return inflate_bad_data;
    take_bits(d, 16);

    // Whole bytes still in the bit buffer all came from the input buffer:
    // hand them back and copy straight from there.
    d.pos -= d.bk >> 3;
    d.bb = 0;
    d.bk = 0;
    while (length > 0) {
        if (d.wp > fast_output_limit) slide_window(d);
        if (d.pos >= d.fill && !refill_from_source(d)) return inflate_input_ended;
        unsigned n = length;
        if (n > d.fill - d.pos) n = d.fill - d.pos;
        if (n > inflate_window_size - d.wp) n = inflate_window_size - d.wp;
        memcpy(d.out + d.wp, d.in + d.pos, n);
        d.pos += n;
        d.wp += n;
        length -= n;
    }
    return inflate_ok;
}

int decode_dynamic_block(Decoder& d, Inflater& inflater) {
    if (!need_bits(d, 5)) return inflate_input_ended;
    unsigned nlit = 257 + take_bits(d, 5);
    if (!need_bits(d, 5)) return inflate_input_ended;
    unsigned ndist = 1 + take_bits(d, 5);
    if (!need_bits(d, 4)) return inflate_input_ended;
    unsigned nclen = 4 + take_bits(d, 4);
    if (nlit > 286 || ndist > 30) return inflate_bad_data;

    uint8_t code_lengths[19] = {};
    bool any = false;
    for (unsigned i = 0; i < nclen; ++i) {
        if (!need_bits(d, 3)) return inflate_input_ended;
        code_lengths[clen_order[i]] = static_cast<uint8_t>(take_bits(d, 3));
        any |= code_lengths[clen_order[i]] != 0;
    }
    TableResult table = build_decode_table(inflater.length_code_table, length_code_table_size,
                                           length_code_root_bits, code_lengths, 19, CodeKind::code_length);
    if (table != TableResult::complete) return table == TableResult::incomplete ? inflate_bad_data : inflate_bad_code;
    if (!any) return inflate_bad_data;   // no code-length codes, yet lengths to read

    uint8_t lengths[286 + 30];
    const unsigned total = nlit + ndist;
    unsigned last = 0;
    for (unsigned i = 0; i < total;) {
        // A code-length code and its extra bits take at most 14 bits: with
        // that many held, the code is looked up here directly.
        if (d.bk < 14) pull_word(d);
        DecodeEntry e = inflater.length_code_table[d.bb & low_bits(length_code_root_bits)];
        if (d.bk >= (e & 0xFF)) {
            take_bits(d, e & 0xFF);
        } else {
            unsigned unused;
            if (!decode_code(d, inflater.length_code_table, length_code_root_bits, e, unused))
                return inflate_input_ended;
        }
        if (e & entry_invalid) return inflate_bad_data;   // the spare pattern of a single 1-bit code
        unsigned symbol = e >> 16;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(last = symbol);
            continue;
        }
        unsigned repeat;
        unsigned value;
        if (symbol == 16) {
            if (i == 0) return inflate_bad_data;   // no length to repeat
            if (!need_bits(d, 2)) return inflate_input_ended;
            repeat = 3 + take_bits(d, 2);
            value = last;
        } else if (symbol == 17) {
            if (!need_bits(d, 3)) return inflate_input_ended;
            repeat = 3 + take_bits(d, 3);
            value = last = 0;
        } else {
            if (!need_bits(d, 7)) return inflate_input_ended;
            repeat = 11 + take_bits(d, 7);
            value = last = 0;
        }
        if (i + repeat > total) return inflate_bad_data;
        memset(lengths + i, static_cast<int>(value), repeat);
        i += repeat;
    }

    table = build_decode_table(inflater.literal_table, literal_table_size, literal_root_bits, lengths, nlit,
                               CodeKind::literal_length);
    if (table != TableResult::complete) return table == TableResult::incomplete ? inflate_bad_data : inflate_bad_code;
    table = build_decode_table(inflater.distance_table, distance_table_size, distance_root_bits, lengths + nlit,
                               ndist, CodeKind::distance);
    if (table != TableResult::complete) return table == TableResult::incomplete ? inflate_bad_data : inflate_bad_code;

    bool literal_codes = false;
    for (unsigned i = 0; i < nlit && !literal_codes; ++i) literal_codes = lengths[i] != 0;
    if (!literal_codes) return inflate_bad_data;
    return decode_huffman_block(d, inflater.literal_table, inflater.distance_table);
}

int decode_fixed_block(Decoder& d, Inflater& inflater) {
    if (!inflater.fixed_ready) {
        uint8_t lengths[max_symbols];
        unsigned i = 0;
        for (; i < 144; ++i) lengths[i] = 8;
        for (; i < 256; ++i) lengths[i] = 9;
        for (; i < 280; ++i) lengths[i] = 7;
        for (; i < 288; ++i) lengths[i] = 8;
        if (build_decode_table(inflater.fixed_literal_table, literal_table_size, literal_root_bits, lengths, 288,
                               CodeKind::literal_length) != TableResult::complete)
            return inflate_bad_code;
        // 30 of the 32 five-bit codes: the two spare ones decode as invalid.
        for (i = 0; i < 30; ++i) lengths[i] = 5;
        if (build_decode_table(inflater.fixed_distance_table, distance_table_size, distance_root_bits, lengths, 30,
                               CodeKind::distance) == TableResult::invalid)
            return inflate_bad_code;
        inflater.fixed_ready = true;
    }
    return decode_huffman_block(d, inflater.fixed_literal_table, inflater.fixed_distance_table);
}

int decode_block(Decoder& d, Inflater& inflater, bool& final_block) {
    if (!need_bits(d, 1)) return inflate_input_ended;
    final_block = take_bits(d, 1) != 0;
    if (!need_bits(d, 2)) return inflate_input_ended;
    switch (take_bits(d, 2)) {
        case 0: return decode_stored_block(d);
        case 1: return decode_fixed_block(d, inflater);
        case 2: return decode_dynamic_block(d, inflater);
        default: return inflate_bad_code;
    }
}

}  // namespace

int inflate_stream(Inflater& inflater, InflateSource& source, InflateSink& sink) {
    Decoder d{};
    d.source = &source;
    d.sink = &sink;
    d.in = source.data;
    d.pos = source.position;
    d.fill = source.fill;
    d.out = sink.window;

    bool final_block = false;
    do {
        int result = decode_block(d, inflater, final_block);
        if (result != inflate_ok) {
            flush_whole_windows(d);
            source.position = d.pos < d.fill ? d.pos : d.fill;
            return result;
        }
    } while (!final_block);

    // Hand back the whole bytes fetched ahead, so that the position stands
    // right after the stream.
    d.pos -= d.bk >> 3;
    source.position = d.pos;
    if (d.wp > d.flushed) sink.flush(&sink, d.out + d.flushed, d.wp - d.flushed);
    return inflate_ok;
}

const char* inflate_message(int result) {
    switch (result) {
        case inflate_ok: return "ok";
        case inflate_input_ended: return "unexpected end of file";
        default: return "invalid compressed data--format violated";
    }
}

}  // namespace sxpak
