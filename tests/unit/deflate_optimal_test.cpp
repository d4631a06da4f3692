// Levels 10 to 12: every stream decodes with zlib and with our decoder, the
// spans are independent of each other, and the sizes beat level 9.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "inflate/inflate.h"
#include "deflate/optimal/optimal.h"
#include "test_support.h"

using test_support::Bytes;
using namespace sxpak;

namespace {

// Read state for read_piece: next indexes the first byte not yet handed out, and piece caps each
// read so the compressor can be fed short reads.
struct Reader {
    const Bytes* data;
    size_t next;
    unsigned piece;  // bytes per read, to vary the read pattern
};

// Returns the least of the requested size, the piece cap and the bytes left, so 0 once the data is
// used up; with 2500 left, piece 1000 and size 4096, one call yields 1000.
int read_piece(void* context, uint8_t* buffer, unsigned size) {
    auto* r = static_cast<Reader*>(context);
    size_t n = std::min<size_t>({size, r->piece, r->data->size() - r->next});
    if (n > 0) memcpy(buffer, r->data->data() + r->next, n);
    r->next += n;
    return static_cast<int>(n);
}

// The default piece of 1 << 30 leaves each read limited only by the compressor's request and the
// data left; sink_flush must come before the return so the bytes still held in the buffer reach
// out.
Bytes compress(const Bytes& input, int level, unsigned piece = 1u << 30) {
    Optimizer z;
    EXPECT_TRUE(optimal_open(z, level));
    Reader reader{&input, 0, piece};
    ByteSource source{read_piece, &reader};
    Bytes out;
    // Shared by every call; the sink is told of 4096 bytes, and sink_slack extra bytes sit beyond
    // them.
    static uint8_t buffer[4096 + sink_slack];
    ByteSink sink{buffer, 4096, 0, test_support::append_bytes, &out};
    optimal_stream(z, source, sink);
    sink_flush(sink);
    optimal_close(z);
    return out;
}

// Hands over the whole stream on the first call, recognised by data still being null as
// our_inflate sets it, and reports the end of input with -1 on any later call.
int refill_once(InflateSource* source) {
    auto* data = static_cast<const Bytes*>(source->context);
    if (source->data != nullptr) return -1;
    source->data = data->data();
    source->position = 0;
    source->fill = static_cast<unsigned>(data->size());
    return 0;
}

void append(InflateSink* sink, const uint8_t* data, size_t n) {
    auto* out = static_cast<Bytes*>(sink->context);
    out->insert(out->end(), data, data + n);
}

// Our own decoder; false when it reports a fault.
bool our_inflate(const Bytes& stream, Bytes& out) {
    // Static so the decoder state and its window stay off the stack; every call reuses the same
    // objects.
    static Inflater inflater;
    static uint8_t window[inflate_window_size + inflate_window_slack];
    InflateSource source{nullptr, 0, 0, refill_once, const_cast<Bytes*>(&stream)};
    InflateSink sink{window, append, &out};
    return inflate_stream(inflater, source, sink) == inflate_ok;
}

// The modulus 13 matches the word count; about one word in seven gets a digit after it, and the
// result is cut to exactly size bytes.
Bytes text_like(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    static const char* words[] = {"deflate ", "window ", "the ", "of ", "archive\n", "{\n\t", "};\n",
                                  "match ", "length ", "distance ", "block ", "tree ", "cost "};
    Bytes out;
    while (out.size() < size) {
        const char* w = words[rng() % 13];
        out.insert(out.end(), w, w + strlen(w));
        if (rng() % 7 == 0) out.push_back(static_cast<uint8_t>('0' + rng() % 10));
    }
    out.resize(size);
    return out;
}

// Low byte of each generator output, which leaves little for a match finder.
Bytes random_bytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

struct Case {
    const char* name;
    Bytes data;
};

// mixed is 300,000 text bytes, 150,000 random bytes and 200,000 text bytes; the last two cases put
// a span boundary exactly at the end of input or inside a third, partial span.
std::vector<Case> cases() {
    Bytes abc;
    for (int k = 0; k < 6; k++) abc.insert(abc.end(), {'a', 'b', 'c'});
    Bytes runs;  // runs longer than a match, then a period of 3 across a span end
    runs.insert(runs.end(), 100000, 0);
    runs.insert(runs.end(), 70000, 'x');
    while (runs.size() < optimal_span + 5000) runs.insert(runs.end(), {'p', 'q', 'r'});
    Bytes mixed = text_like(300000, 2);
    Bytes noise = random_bytes(150000, 3);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    Bytes tail = text_like(200000, 4);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    return {
        {"empty", {}},
        {"one byte", {'a'}},
        {"short, high bytes (fixed codes of 9 bits)", {0xFE, 0xFE, 0x90, 0xFF, 0xFE, 0xC3, 0x00}},
        {"abc six times", abc},
        {"runs", runs},
        {"random", random_bytes(200000, 1)},
        {"text then noise then text", mixed},
        {"text over three spans", text_like(2 * optimal_span + 123457, 5)},
        {"exactly one span", text_like(optimal_span, 6)},
    };
}

TEST(Optimal, RoundTripThroughZlibAndOurDecoder) {
    for (const Case& c : cases()) {
        for (int level = first_optimal_level; level <= last_optimal_level; level++) {
            Bytes stream = compress(c.data, level);
            Bytes by_zlib, by_us;
            ASSERT_TRUE(test_support::zlib_inflate_raw(stream, by_zlib)) << c.name << " level " << level;
            EXPECT_TRUE(by_zlib == c.data) << c.name << " level " << level;
            ASSERT_TRUE(our_inflate(stream, by_us)) << c.name << " level " << level;
            EXPECT_TRUE(by_us == c.data) << c.name << " level " << level;
        }
    }
}

// The input runs 70,000 bytes past one span, so 1000-byte reads must cross the span boundary and
// still match the single-read stream.
TEST(Optimal, ShortReadsGiveTheSameStream) {
    Bytes data = text_like(optimal_span + 70000, 7);
    EXPECT_TRUE(compress(data, 10, 1000) == compress(data, 10));
}

// Bits of one span compressed by a fresh handle, as a thread would.
struct SpanBits {
    Bytes bytes;
    uint64_t acc;
    unsigned fill;
};

// Each span is coded by a fresh Optimizer that sees at most optimal_history bytes before it, and
// only the last span is marked final; concatenating their bits must reproduce the stream of one
// handle.
TEST(Optimal, SpansJoinedBitByBitGiveTheSameStream) {
    Bytes data = text_like(2 * optimal_span + 54321, 8);
    Bytes whole = compress(data, 11);
    Bytes joined;
    uint64_t acc = 0;
    unsigned fill = 0;
    // Packs n bits least significant first, as DEFLATE does, emitting each full byte and keeping
    // under 8 bits in acc between calls.
    auto put = [&](uint64_t v, unsigned n) {
        acc |= v << fill;
        fill += n;
        while (fill >= 8) {
            joined.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            fill -= 8;
        }
    };
    for (size_t start = 0; start < data.size(); start += optimal_span) {
        size_t history = std::min<size_t>(start, optimal_history);
        size_t length = std::min<size_t>(optimal_span, data.size() - start);
        // A copy holding only the span and its history: nothing else is read.
        Bytes piece(data.begin() + static_cast<long>(start - history),
                    data.begin() + static_cast<long>(start + length));
        Optimizer z;
        ASSERT_TRUE(optimal_open(z, 11));
        optimal_compress_span(z, piece.data(), history, length, start + length == data.size());
        size_t n = optimal_take(z);
        // The whole bytes come first and the span's unfinished bits after them, so the next span
        // starts mid-byte where this one left off.
        for (size_t k = 0; k < n; k++) put(z.out[k], 8);
        put(static_cast<uint32_t>(z.bits.acc), z.bits.fill);
        optimal_close(z);
    }
    // Zero bits pad the last byte; with 5 bits pending, 3 are added.
    if (fill > 0) put(0, 8 - fill);
    EXPECT_TRUE(joined == whole);
}

TEST(Optimal, SmallerThanLevelNineAndByLevel) {
    Bytes data = text_like(1500000, 9);
    Bytes noise = random_bytes(20000, 10);
    data.insert(data.begin() + 700000, noise.begin(), noise.end());
    // gzip adds a 10-byte header and an 8-byte trailer, so subtracting 18 leaves zlib's raw
    // DEFLATE size.
    size_t nine = test_support::zlib_gzip(data, 9).size() - 18;
    size_t ten = compress(data, 10).size(), eleven = compress(data, 11).size(), twelve = compress(data, 12).size();
    EXPECT_LT(ten, nine * 99 / 100) << ten << " against " << nine;
    EXPECT_LE(eleven, ten);
    EXPECT_LE(twelve, eleven);
    // Incompressible data costs its stored-block headers and no more.
    Bytes random = random_bytes(300000, 11);
    // 300,000 bytes allow 300000 / 65535 + 2 = 6 five-byte stored headers, a bound of 300,030
    // bytes.
    EXPECT_LE(compress(random, 12).size(), random.size() + 5 * (random.size() / 65535 + 2));
}

// Levels are checked once, against the one table, when the options are
// read; below that the near-optimal parse takes 10 to 12.
TEST(Optimal, OnlyLevelsOfTheTableExistAndTheMemoryIsBounded) {
    // Levels outside 1 to 12 have no table entry; inside, the optimal flag is set from
    // first_optimal_level upward.
    for (int level : {0, 13, -1, 99}) EXPECT_EQ(level_lookup(level), nullptr) << level;
    for (int level = 1; level <= 12; level++) {
        ASSERT_NE(level_lookup(level), nullptr) << level;
        EXPECT_EQ(level_lookup(level)->optimal, level >= first_optimal_level) << level;
    }
    // The optimal parse's memory must stay within 64 MiB.
    EXPECT_LE(optimal_memory(), size_t{64} << 20);
}

}  // namespace
