// The decoder's working state and its bit reader, private to inflate.cpp:
// kept in this file's anonymous namespace so that the decoder's loops
// inline them as they would their own.
#pragma once

#include <cstdint>
#include <cstring>

#include "inflate/inflate.h"

namespace sxpak {

namespace {

constexpr uint64_t low_bits(unsigned n) { return (uint64_t{1} << n) - 1; }

// Output from the window is kept in front of this position so that a match
// never needs a bounds check: beyond it the window is slid.
constexpr unsigned fast_output_limit = inflate_window_size - 300;
// A refill reads 8 bytes and advances by at most 7; a fast step refills
// once, plus once before the first step.
constexpr unsigned fast_input_margin = 16;

// The block routines work on this state; the hot loop copies it into locals.
struct Decoder {
    InflateSource* source;
    InflateSink* sink;
    const uint8_t* in;
    unsigned pos;
    unsigned fill;
    uint64_t bb;    // bits from the least significant end
    unsigned bk;    // bits in bb that count as taken from the input
    uint8_t* out;
    unsigned wp;        // next output byte in the window
    unsigned flushed;   // first byte not yet handed to the sink
};

// Hands on the decoded bytes up to the last multiple of 32 KiB of output.
void flush_whole_windows(Decoder& d) {
    unsigned n = (d.wp - d.flushed) & ~(inflate_history - 1);
    if (n == 0) return;
    d.sink->flush(d.sink, d.out + d.flushed, n);
    d.flushed += n;
}

// Keeps only the last 32 KiB in front of the output position.
[[gnu::noinline]] void slide_window(Decoder& d) {
    flush_whole_windows(d);
    unsigned drop = d.wp - inflate_history;
    memmove(d.out, d.out + drop, inflate_history);
    d.wp -= drop;
    d.flushed -= drop;
}

// Takes the source's next buffer once every byte of this one is taken; false
// when the input has ended.
bool refill_from_source(Decoder& d) {
    d.source->position = d.pos;
    if (d.source->refill(d.source) != 0) return false;
    d.in = d.source->data;
    d.pos = d.source->position;
    d.fill = d.source->fill;
    return d.pos < d.fill;
}

// One more input byte into the bit buffer; false when the input has ended.
// Bits above bk are cleared so that a lookup with too few bits stays sound.
[[gnu::noinline]] bool pull_byte(Decoder& d) {
    if (d.pos >= d.fill && !refill_from_source(d)) return false;
    d.bb = (d.bb & low_bits(d.bk)) | static_cast<uint64_t>(d.in[d.pos++]) << d.bk;
    d.bk += 8;
    return true;
}

// More input for decode_code: a whole word while the buffer holds one, which
// may fetch bytes the stream does not need (handed back at its end), else a
// single byte. Bits above bk are input too after a word, as in the fast loop.
inline bool pull_word(Decoder& d) {
    if (d.fill - d.pos < 8 || d.bk >= 56) return false;
    d.bb |= load_le64(d.in + d.pos) << d.bk;
    d.pos += (63 - d.bk) >> 3;
    d.bk |= 56;
    return true;
}

inline bool pull_bits(Decoder& d) { return pull_word(d) || pull_byte(d); }

// Fetches input bytes one at a time until n bits are held, so that no byte
// is taken before the stream needs it.
inline bool need_bits(Decoder& d, unsigned n) {
    while (d.bk < n)
        if (!pull_byte(d)) return false;
    return true;
}

inline unsigned take_bits(Decoder& d, unsigned n) {
    auto v = static_cast<unsigned>(d.bb & low_bits(n));
    d.bb >>= n;
    d.bk -= n;
    return v;
}

// Decodes one code, with the extra bits of a length or distance, taking no
// more input than they need. extra receives the extra bits' value.
bool decode_code(Decoder& d, const DecodeEntry* table, unsigned root_bits, DecodeEntry& entry, unsigned& extra) {
    for (;;) {
        DecodeEntry e = table[d.bb & low_bits(root_bits)];
        unsigned len = e & 0xFF;
        if (d.bk >= len) {
            uint64_t bits = d.bb;
            if (e & entry_subtable) {
                DecodeEntry s = table[(e >> 16) + ((bits >> len) & low_bits((e >> 8) & 0xF))];
                if (d.bk < len + (s & 0xFF)) goto more;
                bits >>= len;
                take_bits(d, len);
                e = s;
                len = s & 0xFF;
            }
            take_bits(d, len);
            extra = static_cast<unsigned>((bits & low_bits(len)) >> ((e >> 8) & 0xF));
            entry = e;
            return true;
        }
    more:
        if (!pull_bits(d)) return false;
    }
}

}  // namespace

}  // namespace sxpak
