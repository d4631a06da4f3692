// The DEFLATE decoder. It reads compressed bytes from a source and writes the
// decoded bytes into a window that it hands, piece by piece, to a sink; the
// layer above supplies both and owns the input buffer, the CRC and the files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sxpak {

// Decoder results. The decoder prints nothing: its caller reports them,
// with inflate_message where it has no better words.
enum InflateResult : int {
    inflate_ok = 0,
    inflate_bad_data = 1,
    inflate_bad_code = 2,        // block type 3 or over-subscribed code lengths
    inflate_input_ended = 4,     // the source had no more bytes (or failed)
};

[[nodiscard]] const char* inflate_message(int result);

// Results of build_decode_table.
enum class TableResult { complete, incomplete, invalid };

// Compressed input: bytes data[position .. fill) are next. refill replaces
// the buffer's contents from its start (position 0, fill > 0) and returns 0,
// or returns -1 when no byte can be had; it is called only once every byte
// of the buffer has been taken, so bytes fetched ahead can be handed back.
struct InflateSource {
    const uint8_t* data;
    unsigned position;
    unsigned fill;
    int (*refill)(InflateSource* source);
    void* context;
};

// The decoder keeps the last 32 KiB of output in front of the bytes it is
// writing, and hands decoded bytes to flush in pieces whose ends fall on
// multiples of 32 KiB of the stream's output (the last piece excepted), so
// that a stream found corrupt has delivered the same bytes whatever the
// window's size.
constexpr unsigned inflate_history = 32768;
constexpr unsigned inflate_window_size = inflate_history + 4 * 32768;
constexpr unsigned inflate_window_slack = 64;   // word-sized copies may run past a match

struct InflateSink {
    uint8_t* window;    // inflate_window_size + inflate_window_slack bytes
    void (*flush)(InflateSink* sink, const uint8_t* data, size_t n);
    void* context;
};

// Lookup-table entries: one 32-bit word per entry.
//   bits 0-7   bits the entry consumes (at its own table level)
//   bits 8-11  extra bits of a length or distance; sub-table index bits
//   bits 12-15 kind flags below (none: a length or distance base)
//   bits 16-31 literal byte, base value, code-length symbol or sub-table start
using DecodeEntry = uint32_t;
constexpr DecodeEntry entry_literal = 1u << 12;   // also a code-length symbol
constexpr DecodeEntry entry_end_of_block = 1u << 13;
constexpr DecodeEntry entry_subtable = 1u << 14;
constexpr DecodeEntry entry_invalid = 1u << 15;

constexpr unsigned literal_root_bits = 11;
constexpr unsigned distance_root_bits = 8;
constexpr unsigned length_code_root_bits = 7;
// Room for the largest table a complete code can need at these root widths,
// with a margin; the builder refuses to go beyond.
constexpr unsigned literal_table_size = 4096;
constexpr unsigned distance_table_size = 1024;
constexpr unsigned length_code_table_size = 1u << length_code_root_bits;

// Working storage of one decoder: the tables of the block being decoded and
// the fixed code's tables, built on first use.
struct Inflater {
    DecodeEntry literal_table[literal_table_size];
    DecodeEntry distance_table[distance_table_size];
    DecodeEntry length_code_table[length_code_table_size];
    DecodeEntry fixed_literal_table[literal_table_size];
    DecodeEntry fixed_distance_table[distance_table_size];
    bool fixed_ready;
};

// Decodes one whole stream from source to sink: 0 done, 1 bad data, 2 bad
// block type or over-subscribed code, 4 end of input inside the stream.
// On 0 the source's position stands on the first byte after the stream
// (bytes fetched ahead are handed back) and every decoded byte has been
// flushed. Otherwise the decoded bytes up to the last multiple of 32 KiB of
// output have been flushed.
[[nodiscard]] int inflate_stream(Inflater& inflater, InflateSource& source, InflateSink& sink);

// Kinds of table, for the entries their symbols get.
enum class CodeKind { literal_length, distance, code_length };

// Builds a two-level lookup table for the code lengths of n symbols
// (lengths 0 to 15). complete also for one 1-bit code, whose spare pattern
// decodes as invalid, and for a code without any lengths, whose every entry
// is invalid; an incomplete table is usable only when its longest code fits
// the root table; invalid for an over-subscribed code, a length above 15 or
// more symbols than a table takes.
[[nodiscard]] TableResult build_decode_table(DecodeEntry* table, unsigned table_size, unsigned root_bits,
                                     const uint8_t* lengths, unsigned n, CodeKind kind);

}  // namespace sxpak
