// The lazy parse, levels 1 to 9: the one-thread loop, and the parse of a
// stretch of an input held in memory for the compressor that splits one
// large input among threads. At every position the parse's choice depends
// only on the bytes within reach before it and on a small state; a parse
// begun anywhere meets the one-thread parse once both reach a position in a
// state that forgets the past. Both loops live in lazy_parse.cpp and must
// choose alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deflate/format/compress_io.h"
#include "deflate/lazy/match_finder.h"
#include "deflate/format/piece_input.h"

namespace sxpak {

struct LazyCompressor;

// Compresses the input to its end, the final block included.
int compress_stream(LazyCompressor& d);

// A literal (dist 0, lc the byte) or a match (dist 1..32506, lc its length
// - 3). Each starts where the one before it ends.
struct ParsedSymbol {
    uint16_t dist;
    uint16_t lc;
};

struct SymbolList {
    ParsedSymbol* items;
    size_t count;
    size_t capacity;
    uint64_t origin;  // where the first starts
};

// The input a symbol covers.
constexpr unsigned symbol_length(ParsedSymbol s) { return s.dist == 0 ? 1 : s.lc + min_match; }

// A position where the parse stood with no match in hand: the symbols from
// it on depend only on the input. count: symbols emitted before it; pending:
// the literal before it was still to come.
struct FreshMark {
    uint64_t pos;
    uint32_t count;
    uint32_t pending;
};

struct FreshList {
    FreshMark* items;
    size_t count;
    size_t capacity;
};

// A parse's place in the input and the state the one-thread loop keeps in
// locals.
struct PieceCursor {
    ByteSource source;
    const PieceInput* in;
    uint64_t base;    // stream offset of window[0]
    uint64_t filled;  // bytes read into the window so far
    int literal_pending;
    unsigned cur_len;
    uint64_t last_bucket;  // of the last FreshMark recorded
};

// Reads size bytes of the cursor's input on from filled: what is in memory,
// then the rest; fewer only where the input ends. A ByteSource's read.
int piece_read(void* cursor, uint8_t* buffer, unsigned size);

// Fills the window from the input around start, enters every position
// before start within reach into the chains, and leaves the cursor at start
// as after a match. level 1 to 9.
void piece_begin(LazyCompressor& d, PieceCursor& c, const PieceInput& in, uint64_t start, int level);

// The stream offset of the cursor's position.
[[nodiscard]] uint64_t piece_position(const LazyCompressor& d, const PieceCursor& c);

enum class PieceStop { limit, met, end };

// Where a piece's parse stops, and the fresh positions it records or
// looks for.
struct PieceLimits {
    uint64_t stop;
    bool stop_fresh;
    FreshList* record;         // may be null
    const FreshList* against;  // may be null
};

// Parses on into out (whose origin must be where the next symbol starts:
// the position, or the one before while a literal is pending) until
// a position at or past stop (with stop_fresh, a fresh one), the end of the
// input (its last pending literal not emitted), or, when against is given,
// a fresh position that against also holds: then *met is that mark. The
// fresh positions passed are recorded into record when given, at most one
// per 256 bytes.
PieceStop piece_parse(LazyCompressor& d, PieceCursor& c, const PieceLimits& limits, SymbolList& out,
                      const FreshMark** met);

// The one-thread compressor's state at a fresh position pos, from what its
// run would have read and slid by then.
struct ResumePoint {
    const PieceInput* in;
    uint64_t pos;
    uint64_t base;
    uint64_t filled;
    int input_done;
    uint64_t block_origin;
    int level;
};

// Puts d's window and chains in the state the one-thread run has at the
// point, keeps d's block as it is, and compresses from there to the end,
// the final block included.
void compress_from(LazyCompressor& d, const ResumePoint& point);

}  // namespace sxpak
