// The DEFLATE decoder on hand-made streams, on random dynamic blocks checked
// against zlib, and on zlib's own output at every offset in the input buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "inflate/inflate.h"
#include "test_support.h"

using test_support::BitPacker;
using test_support::Bytes;
using test_support::zlib_raw;

namespace {

constexpr unsigned length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr unsigned distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr unsigned code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

unsigned length_symbol(unsigned length) {
    unsigned s = 28;
    while (length_base[s] > length) --s;
    return s;
}
unsigned distance_symbol(unsigned distance) {
    unsigned s = 29;
    while (distance_base[s] > distance) --s;
    return s;
}

// Canonical codes for a set of lengths (RFC 1951 3.2.2).
std::vector<unsigned> canonical_codes(const std::vector<unsigned>& lengths) {
    unsigned count[17] = {}, next[17] = {};
    for (unsigned l : lengths) ++count[l];
    count[0] = 0;
    unsigned code = 0;
    for (unsigned bits = 1; bits <= 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<unsigned> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
    return codes;
}

struct Code {
    std::vector<unsigned> lengths, codes;
    explicit Code(std::vector<unsigned> l) : lengths(std::move(l)), codes(canonical_codes(lengths)) {}
    void put(BitPacker& p, unsigned symbol) const { p.put_code(codes[symbol], lengths[symbol]); }
};

const Code& fixed_literals() {
    static const Code code([] {
        std::vector<unsigned> l(288);
        for (unsigned i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        return l;
    }());
    return code;
}
const Code& fixed_distances() {
    static const Code code(std::vector<unsigned>(32, 5));
    return code;
}

void put_match(BitPacker& p, const Code& lit, const Code& dist, unsigned length, unsigned distance) {
    unsigned ls = length_symbol(length);
    lit.put(p, 257 + ls);
    p.put(length - length_base[ls], length_extra[ls]);
    unsigned ds = distance_symbol(distance);
    dist.put(p, ds);
    p.put(distance - distance_base[ds], distance_extra[ds]);
}

// Header of a dynamic block whose lengths are sent with literal code-length
// symbols only, under a code-length code of sixteen 4-bit codes.
void put_dynamic_header(BitPacker& p, bool final_block, const std::vector<unsigned>& lit,
                        const std::vector<unsigned>& dist) {
    p.put(final_block, 1);
    p.put(2, 2);
    p.put(static_cast<unsigned>(lit.size() - 257), 5);
    p.put(static_cast<unsigned>(dist.size() - 1), 5);
    p.put(19 - 4, 4);
    for (unsigned i = 0; i < 19; ++i) p.put(code_length_order[i] < 16 ? 4 : 0, 3);
    for (unsigned l : lit) p.put_code(l, 4);
    for (unsigned l : dist) p.put_code(l, 4);
}

struct Decoded {
    int result;
    Bytes out;
    int64_t consumed;    // input bytes taken, counted after the hand-back
    std::string messages;
    std::vector<size_t> pieces;   // sizes handed to the sink, in order
};

// The engine fed as the gzip layer feeds it: through a 32 KiB input buffer
// refilled from the data, the stream starting `skip` bytes into the first
// fill; `cut` bytes of the data are never delivered (the input ends early).
struct Feed {
    const Bytes* file;
    size_t next;     // next byte of file to refill from
    size_t end;
    uint8_t buffer[32768];
    Decoded* decoded;
};

int refill_from_feed(sxpak::InflateSource* source) {
    auto* feed = static_cast<Feed*>(source->context);
    if (feed->next >= feed->end) return -1;
    size_t n = std::min<size_t>(sizeof feed->buffer, feed->end - feed->next);
    memcpy(feed->buffer, feed->file->data() + feed->next, n);
    feed->next += n;
    source->data = feed->buffer;
    source->position = 0;
    source->fill = static_cast<unsigned>(n);
    return 0;
}

void collect(sxpak::InflateSink* sink, const uint8_t* data, size_t n) {
    auto* d = static_cast<Decoded*>(sink->context);
    d->out.insert(d->out.end(), data, data + n);
    d->pieces.push_back(n);
}

Decoded inflate_bytes(const Bytes& data, unsigned skip = 0, size_t cut = 0) {
    static sxpak::Inflater inflater;
    static uint8_t window[sxpak::inflate_window_size + sxpak::inflate_window_slack];
    Bytes file(skip, 0xEE);
    file.insert(file.end(), data.begin(), data.end());
    Decoded d{};
    auto feed = std::make_unique<Feed>();
    feed->file = &file;
    feed->next = 0;
    feed->end = file.size() - cut;
    sxpak::InflateSource source{nullptr, 0, 0, refill_from_feed, feed.get()};
    if (skip > 0) {
        (void)refill_from_feed(&source);
        source.position = skip;
    }
    sxpak::InflateSink sink{window, collect, &d};
    testing::internal::CaptureStderr();
    d.result = sxpak::inflate_stream(inflater, source, sink);
    d.messages = testing::internal::GetCapturedStderr();
    size_t buffered = source.data == nullptr ? 0 : source.fill;
    d.consumed = static_cast<int64_t>(feed->next - buffered + source.position) - skip;
    return d;
}

Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Text-like words, random bytes, runs and short periods: every copy path.
Bytes mixed_corpus(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    static const char* words[] = {"inflate ", "window ", "table ", "the ", "of ", "stream\n", "{\n\t", "};\n"};
    Bytes out;
    while (out.size() < size) {
        switch (rng() % 5) {
            case 0:
            case 1:
                for (int k = 0; k < 20; ++k) {
                    const char* w = words[rng() % 8];
                    out.insert(out.end(), w, w + strlen(w));
                }
                break;
            case 2:
                for (unsigned k = rng() % 300; k > 0; --k) out.push_back(static_cast<uint8_t>(rng()));
                break;
            case 3:
                out.insert(out.end(), rng() % 700, static_cast<uint8_t>(rng()));
                break;
            default: {
                unsigned period = 2 + rng() % 6;
                uint8_t pattern[8];
                for (auto& b : pattern) b = static_cast<uint8_t>(rng());
                for (unsigned k = rng() % 400; k > 0; --k) out.push_back(pattern[k % period]);
            }
        }
    }
    out.resize(size);
    return out;
}

// ---------------------------------------------------------------------------

struct StreamCase {
    const char* name;
    Bytes stream;
    int result;
    Bytes out;            // checked when result is 0
    int64_t consumed;     // checked when result is 0
};

Bytes fixed_block(const std::vector<unsigned>& symbols) {
    BitPacker p;
    p.put(1, 1);
    p.put(1, 2);
    for (unsigned s : symbols) fixed_literals().put(p, s);
    return p.bytes;
}

std::vector<StreamCase> stream_cases() {
    std::vector<StreamCase> cases;
    cases.push_back({"stored, empty", {0x01, 0x00, 0x00, 0xff, 0xff, 'T'}, 0, {}, 5});
    cases.push_back({"stored, three bytes", {0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c', 'T'}, 0, text("abc"), 8});
    cases.push_back({"stored, complement wrong", {0x01, 0x03, 0x00, 0xfd, 0xff, 'a', 'b', 'c'}, 1, {}, 0});
    cases.push_back({"block type 3", {0x07, 0x00}, 2, {}, 0});
    cases.push_back({"fixed, end of block only", {0x03, 0x00, 'T'}, 0, {}, 2});
    cases.push_back({"fixed, literal symbol 286", fixed_block({'a', 286, 256}), 1, {}, 0});
    cases.push_back({"fixed, literal symbol 287", fixed_block({287, 256}), 1, {}, 0});
    {
        BitPacker p;  // a non-final stored block, then a final fixed block
        p.put(0, 1);
        p.put(0, 2);
        p.align();
        p.put(2, 16);
        p.put(0xfffd, 16);
        p.put('x', 8);
        p.put('y', 8);
        p.put(1, 1);
        p.put(1, 2);
        fixed_literals().put(p, 'z');
        put_match(p, fixed_literals(), fixed_distances(), 258, 1);
        fixed_literals().put(p, 256);
        Bytes expected = text("xyz");
        expected.insert(expected.end(), 258, 'z');
        cases.push_back({"stored then fixed, length 258 at distance 1", concat(p.bytes, text("T")), 0, expected,
                         static_cast<int64_t>(p.bytes.size())});
    }
    for (unsigned bad : {30u, 31u}) {
        BitPacker p;
        p.put(1, 1);
        p.put(1, 2);
        fixed_literals().put(p, 'a');
        fixed_literals().put(p, 257);
        fixed_distances().put(p, bad);
        fixed_literals().put(p, 256);
        cases.push_back({bad == 30 ? "fixed, distance code 30" : "fixed, distance code 31", p.bytes, 1, {}, 0});
    }
    {
        // Matches reaching before the first byte of the stream's output are
        // refused, also by one byte.
        for (unsigned before : {0u, 1u}) {
            BitPacker p;
            p.put(1, 1);
            p.put(1, 2);
            fixed_literals().put(p, 'k');
            fixed_literals().put(p, 'l');
            put_match(p, fixed_literals(), fixed_distances(), 3, 2 + before);
            fixed_literals().put(p, 256);
            Bytes ok = text("kl");
            ok.insert(ok.end(), {'k', 'l', 'k'});
            cases.push_back({before ? "distance one byte before the output" : "distance back to the first byte",
                             p.bytes, before ? 1 : 0, ok, static_cast<int64_t>(p.bytes.size())});
        }
    }
    for (unsigned field : {0u, 1u}) {  // HLIT of 30, HDIST of 30
        BitPacker p;
        p.put(1, 1);
        p.put(2, 2);
        p.put(field == 0 ? 30 : 0, 5);
        p.put(field == 1 ? 30 : 0, 5);
        p.put(0, 4);
        cases.push_back({field == 0 ? "dynamic, 287 literal codes" : "dynamic, 31 distance codes", p.bytes, 1, {}, 0});
    }

    // Dynamic blocks with a custom code-length code: `cl` gives the length of
    // each code-length symbol, `send` the code-length symbols and extra bits.
    struct ClSym {
        unsigned symbol, extra, extra_bits;
    };
    auto dynamic = [](unsigned nlit, unsigned ndist, std::vector<unsigned> cl, std::vector<ClSym> send,
                      std::vector<unsigned> lit_lengths = {}, std::vector<unsigned> dist_lengths = {},
                      std::vector<unsigned> body = {}) {
        BitPacker p;
        p.put(1, 1);
        p.put(2, 2);
        p.put(nlit - 257, 5);
        p.put(ndist - 1, 5);
        p.put(19 - 4, 4);
        for (unsigned i = 0; i < 19; ++i) p.put(cl[code_length_order[i]], 3);
        Code clc(cl);
        for (const ClSym& s : send) {
            clc.put(p, s.symbol);
            p.put(s.extra, s.extra_bits);
        }
        if (!lit_lengths.empty()) {
            Code lit(lit_lengths);
            for (unsigned s : body) lit.put(p, s);
        }
        (void)dist_lengths;
        return p.bytes;
    };
    std::vector<unsigned> four_bits(19, 0);
    for (unsigned s = 0; s < 19; ++s) four_bits[s] = s < 16 ? 4 : 0;
    {
        std::vector<unsigned> cl(19, 0);
        cl[0] = cl[8] = cl[1] = 1;  // three 1-bit codes
        cases.push_back({"code-length code over-subscribed", dynamic(257, 1, cl, {}), 2, {}, 0});
    }
    {
        std::vector<unsigned> cl(19, 0);
        cl[0] = cl[8] = cl[1] = 2;  // three of four 2-bit codes
        cases.push_back({"code-length code incomplete", dynamic(257, 1, cl, {}), 1, {}, 0});
    }
    {
        std::vector<unsigned> cl(19, 0);
        cl[8] = 1;  // a single 1-bit code; its spare pattern follows
        BitPacker p;
        p.put(1, 1);
        p.put(2, 2);
        p.put(0, 5);
        p.put(0, 5);
        p.put(19 - 4, 4);
        for (unsigned i = 0; i < 19; ++i) p.put(cl[code_length_order[i]], 3);
        p.put(0, 1);
        p.put(1, 1);
        p.put(0, 8);
        cases.push_back({"code-length code: spare pattern of a single 1-bit code", p.bytes, 1, {}, 0});
    }
    {
        // 258 lengths to read: symbol 18 with 138 zeros, 16 first (repeats 0),
        // then 18 runs past the end.
        std::vector<unsigned> cl(19, 0);
        cl[16] = cl[17] = cl[18] = 2;
        cl[1] = 2;
        cases.push_back({"repeat past the last length", dynamic(257, 1, cl, {{18, 127, 7}, {18, 127, 7}}), 1, {}, 0});
        cases.push_back({"repeat ending on the last length, no literal codes",
                         dynamic(257, 1, cl, {{17, 0, 3}, {18, 127, 7}, {18, 106, 7}}), 1, {}, 0});
    }
    {
        // Literal code: 'a' and end of block, 1 bit each; the first three
        // lengths (all 0) sent either as one repeat of the previous length,
        // of which there is none, or as three zeros.
        std::vector<unsigned> lit(257, 0);
        lit['a'] = 1;
        lit[256] = 1;
        std::vector<unsigned> cl(19, 0);
        cl[0] = cl[1] = cl[16] = cl[17] = 2;
        for (unsigned first : {16u, 17u}) {
            std::vector<ClSym> send = {{first, 0, first == 16 ? 2u : 3u}};
            for (unsigned s = 3; s < 257; ++s) send.push_back({lit[s], 0, 0});
            send.push_back({0, 0, 0});
            cases.push_back({first == 16 ? "repeat code with no previous length" : "three zeros, then the code",
                             dynamic(257, 1, cl, send, lit, {}, {'a', 256}), first == 16 ? 1 : 0, text("a"), -1});
        }
    }
    {
        // Literal code: 'a' and end of block, 1 bit each; no distance code.
        std::vector<unsigned> lit(257, 0);
        lit['a'] = 1;
        lit[256] = 1;
        std::vector<ClSym> send;
        for (unsigned l : lit) send.push_back({l, 0, 0});
        send.push_back({0, 0, 0});
        cases.push_back({"no distance codes, literals only", dynamic(257, 1, four_bits, send, lit, {}, {'a', 'a', 256}),
                         0, text("aa"), -1});
    }
    {
        // Literal code 'a', end of block, length 3 (2 bits each); no distance code.
        std::vector<unsigned> lit(258, 0);
        lit['a'] = 1;
        lit[256] = 2;
        lit[257] = 2;
        std::vector<ClSym> send;
        for (unsigned l : lit) send.push_back({l, 0, 0});
        send.push_back({0, 0, 0});
        cases.push_back({"no distance codes, then a length", dynamic(258, 1, four_bits, send, lit, {}, {'a', 257, 256}),
                         1, {}, 0});
    }
    {
        std::vector<unsigned> lit(257, 0);
        lit['a'] = 2;
        lit['b'] = 2;
        lit[256] = 2;  // three of four 2-bit codes
        std::vector<ClSym> send;
        for (unsigned l : lit) send.push_back({l, 0, 0});
        send.push_back({1, 0, 0});
        cases.push_back({"incomplete literal code", dynamic(257, 1, four_bits, send), 1, {}, 0});
        send['a'] = send['b'] = send[256] = {1, 0, 0};  // three 1-bit codes
        cases.push_back({"over-subscribed literal code", dynamic(257, 1, four_bits, send), 2, {}, 0});
    }
    {
        std::vector<unsigned> lit(257, 0);
        lit['a'] = 1;
        lit[256] = 1;
        std::vector<ClSym> send;
        for (unsigned l : lit) send.push_back({l, 0, 0});
        send.push_back({2, 0, 0});
        send.push_back({2, 0, 0});
        send.push_back({2, 0, 0});  // three of four 2-bit distance codes
        cases.push_back({"incomplete distance code", dynamic(257, 3, four_bits, send), 1, {}, 0});
    }
    return cases;
}

TEST(Inflate, HandMadeStreams) {
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        Decoded d = inflate_bytes(c.stream);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.messages, "") << "the decoder reports through its result only";
        if (c.result == 0) {
            EXPECT_EQ(d.out, c.out);
            if (c.consumed >= 0) {
                EXPECT_EQ(d.consumed, c.consumed);
            }
        }
    }
}

// A distance code of one 1-bit code works while only that code is used; its
// spare pattern is an invalid code.
TEST(Inflate, SingleOneBitDistanceCode) {
    for (unsigned spare : {0u, 1u}) {
        BitPacker p;
        std::vector<unsigned> lit(258, 0);
        lit['a'] = 1;
        lit[256] = 2;
        lit[257] = 2;
        std::vector<unsigned> dist = {1};
        put_dynamic_header(p, true, lit, dist);
        Code lc(lit);
        lc.put(p, 'a');
        lc.put(p, 257);   // length 3
        p.put(spare, 1);  // distance symbol 0 (distance 1), or the spare pattern
        lc.put(p, 256);
        Decoded d = inflate_bytes(p.bytes);
        if (spare == 0) {
            EXPECT_EQ(d.result, 0);
            EXPECT_EQ(d.out, text("aaaa"));
        } else {
            EXPECT_EQ(d.result, 1);
        }
    }
}

// The byte after the stream is the next to be read, whatever the last code's
// length: streams of every size up to a few hundred bytes, from zlib.
TEST(Inflate, ReadPositionAfterStream) {
    Bytes corpus = mixed_corpus(4000, 7);
    for (size_t size = 0; size < 400; size += 7) {
        for (int strategy : {0, 2, 4}) {
            Bytes data(corpus.begin(), corpus.begin() + static_cast<long>(size));
            Bytes raw = zlib_raw(data, 9, strategy);
            Decoded d = inflate_bytes(concat(raw, {0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A}));
            ASSERT_EQ(d.result, 0) << size;
            ASSERT_EQ(d.out, data) << size;
            ASSERT_EQ(d.consumed, static_cast<int64_t>(raw.size())) << size << " strategy " << strategy;
        }
    }
}

// The stream crosses refills of the input buffer at every alignment; near a
// buffer's end the bits are fetched one byte at a time.
TEST(Inflate, AcrossInputBufferRefills) {
    Bytes data = mixed_corpus(300000, 11);
    for (int strategy : {0, 1, 2, 3, 4}) {
        Bytes raw = zlib_raw(data, strategy == 0 ? 6 : 9, strategy);
        for (unsigned skip : {0u, 1u, 2u, 3u, 5u, 7u, 8u, 13u, 32760u, 32767u}) {
            Decoded d = inflate_bytes(concat(raw, {1, 2, 3, 4, 5, 6, 7, 8}), skip);
            ASSERT_EQ(d.result, 0);
            ASSERT_TRUE(d.out == data) << "strategy " << strategy << " skip " << skip;
            ASSERT_EQ(d.consumed, static_cast<int64_t>(raw.size()));
        }
    }
}

// A stream that ends exactly where the input ends decodes when no byte-at-a-
// time reader would have fetched beyond it: here a stored block last.
TEST(Inflate, StreamEndingAtEndOfInput) {
    Bytes data = mixed_corpus(70000, 3);
    Bytes raw = zlib_raw(data, 0, 0);
    Decoded d = inflate_bytes(raw);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.out == data);
    EXPECT_EQ(d.consumed, static_cast<int64_t>(raw.size()));
    EXPECT_EQ(inflate_bytes({0x03, 0x00}).result, 0);
}

// Random complete codes of every shape (lengths up to 15, so sub-tables at
// several levels) against zlib.
std::vector<unsigned> random_code(std::mt19937& rng, unsigned symbols, unsigned used, unsigned must_have) {
    std::vector<unsigned> leaves = {used == 1 ? 1u : 0u};  // one code alone is 1 bit long
    while (leaves.size() < used) {
        size_t pick = rng() % leaves.size();
        if (leaves[pick] >= 15) continue;
        unsigned l = ++leaves[pick];
        leaves.push_back(l);
    }
    std::vector<unsigned> order(symbols);
    for (unsigned i = 0; i < symbols; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::iter_swap(std::find(order.begin(), order.end(), must_have), order.begin());
    std::vector<unsigned> lengths(symbols, 0);
    for (size_t i = 0; i < leaves.size(); ++i) lengths[order[i]] = leaves[i];
    return lengths;
}

TEST(Inflate, RandomDynamicBlocksMatchZlib) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round) {
        BitPacker p;
        Bytes expected;
        int blocks = 1 + static_cast<int>(rng() % 3);
        for (int b = 0; b < blocks; ++b) {
            unsigned nlit = 257 + rng() % 30, ndist = 1 + rng() % 30;
            auto lit = random_code(rng, nlit, 2 + rng() % (nlit - 1), 256);
            auto dist = random_code(rng, ndist, 1 + rng() % ndist, 0);
            put_dynamic_header(p, b == blocks - 1, lit, dist);
            Code lc(lit), dc(dist);
            std::vector<unsigned> literals, lengths, distances;
            for (unsigned s = 0; s < 256; ++s)
                if (lit[s]) literals.push_back(s);
            for (unsigned s = 257; s < nlit; ++s)
                if (lit[s]) lengths.push_back(s);
            for (unsigned s = 0; s < ndist; ++s)
                if (dist[s]) distances.push_back(s);
            for (int n = 0; n < 2000; ++n) {
                bool match = !lengths.empty() && !expected.empty() && rng() % 2;
                unsigned ds = 0;
                if (match) {
                    std::vector<unsigned> usable;
                    for (unsigned s : distances)
                        if (distance_base[s] <= expected.size()) usable.push_back(s);
                    match = !usable.empty();
                    if (match) ds = usable[rng() % usable.size()];
                }
                if (!match) {
                    if (literals.empty()) break;
                    unsigned s = literals[rng() % literals.size()];
                    lc.put(p, s);
                    expected.push_back(static_cast<uint8_t>(s));
                    continue;
                }
                unsigned ls = lengths[rng() % lengths.size()] - 257;
                unsigned length = length_base[ls] + (rng() & ((1u << length_extra[ls]) - 1));
                unsigned room = static_cast<unsigned>(std::min<size_t>(expected.size(), 32768)) - distance_base[ds];
                unsigned distance =
                    distance_base[ds] + std::min<unsigned>(rng() & ((1u << distance_extra[ds]) - 1), room);
                lc.put(p, 257 + ls);
                p.put(length - length_base[ls], length_extra[ls]);
                dc.put(p, ds);
                p.put(distance - distance_base[ds], distance_extra[ds]);
                for (unsigned k = 0; k < length; ++k) expected.push_back(expected[expected.size() - distance]);
            }
            lc.put(p, 256);
        }
        Bytes reference;
        ASSERT_TRUE(test_support::zlib_inflate_raw(p.bytes, reference)) << round;
        ASSERT_TRUE(reference == expected) << round;
        // The trailer's place: the last lookup may fetch a byte past the stream.
        Decoded d = inflate_bytes(concat(p.bytes, Bytes(8, 0xC3)));
        ASSERT_EQ(d.result, 0) << round;
        ASSERT_TRUE(d.out == expected) << round;
        ASSERT_EQ(d.consumed, static_cast<int64_t>(p.bytes.size())) << round;
    }
}

// Output of exactly one window, and one byte more. The sink gets pieces
// ending on multiples of 32 KiB of output, the last piece excepted.
TEST(Inflate, WindowSizedOutputs) {
    for (size_t size : {32767u, 32768u, 32769u, 65536u, 400000u}) {
        Bytes data = mixed_corpus(size, static_cast<unsigned>(size));
        for (int level : {0, 1, 9}) {
            Decoded d = inflate_bytes(zlib_raw(data, level, 0));
            ASSERT_EQ(d.result, 0);
            EXPECT_TRUE(d.out == data) << size << " level " << level;
            for (size_t k = 0; k + 1 < d.pieces.size(); ++k) EXPECT_EQ(d.pieces[k] % 32768, 0u) << k;
        }
    }
}

// A stream found corrupt, or cut short, has handed on exactly the output up
// to the last multiple of 32 KiB before the fault: 100,000 literals, then an
// invalid code (fixed literal symbol 286) or the end of the input.
TEST(Inflate, OutputDeliveredBeforeAFault) {
    BitPacker p;
    p.put(1, 1);
    p.put(1, 2);
    Bytes expected;
    for (unsigned k = 0; k < 100000; ++k) {
        unsigned s = 'a' + k % 26;
        fixed_literals().put(p, s);
        expected.push_back(static_cast<uint8_t>(s));
    }
    size_t before_fault = p.bytes.size() - 1;
    fixed_literals().put(p, 286);
    fixed_literals().put(p, 256);
    expected.resize(3 * 32768);

    Decoded bad = inflate_bytes(p.bytes);
    EXPECT_EQ(bad.result, 1);
    EXPECT_TRUE(bad.out == expected);

    Decoded cut = inflate_bytes(p.bytes, 0, p.bytes.size() - before_fault);
    EXPECT_EQ(cut.result, sxpak::inflate_input_ended);
    EXPECT_TRUE(cut.out == expected);
    EXPECT_EQ(inflate_bytes({0x01, 0x05, 0x00}).result, sxpak::inflate_input_ended);
    EXPECT_EQ(inflate_bytes({}).result, sxpak::inflate_input_ended);
}

// ---------------------------------------------------------------------------

struct TableCase {
    const char* name;
    std::vector<uint8_t> lengths;
    int result;
};

// Results of the builder, and what the entries decode to for the codes that
// a stream can use: incomplete codes are built when they fit the root table.
TEST(BuildDecodeTable, Results) {
    std::vector<uint8_t> fixed_lit(288);
    for (unsigned i = 0; i < 288; ++i) fixed_lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::vector<uint8_t> long_codes(30, 0);
    for (unsigned i = 0; i < 15; ++i) long_codes[i] = static_cast<uint8_t>(i + 1);
    long_codes[15] = 15;   // 1, 2, ..., 15, 15: complete, sub-tables up to 7 bits
    std::vector<uint8_t> long_incomplete = long_codes;
    long_incomplete[15] = 0;
    const TableCase cases[] = {
        {"no codes", {0, 0, 0}, 0},
        {"complete", {2, 2, 2, 2}, 0},
        {"single 1-bit code", {0, 1, 0}, 0},
        {"single 2-bit code", {0, 2, 0}, 1},
        {"incomplete", {1, 2, 0}, 1},
        {"incomplete, three of four", {2, 2, 2}, 1},
        {"over-subscribed", {1, 1, 1}, 2},
        {"over-subscribed at the longest length", {1, 2, 2, 2}, 2},
        {"fixed literal code", fixed_lit, 0},
        {"fixed distance code", std::vector<uint8_t>(30, 5), 1},
        {"codes of every length", long_codes, 0},
        {"codes of every length, the last missing", long_incomplete, 1},
        {"a length above 15", {16, 1, 1}, 2},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<sxpak::DecodeEntry> table(sxpak::distance_table_size, 0xDEADBEEF);
        auto r = sxpak::build_decode_table(table.data(), sxpak::distance_table_size, sxpak::distance_root_bits,
                                          c.lengths.data(), static_cast<unsigned>(c.lengths.size()),
                                          sxpak::CodeKind::distance);
        EXPECT_EQ(static_cast<int>(r), c.result);
        if (r == sxpak::TableResult::invalid) continue;
        bool fits = true;
        for (uint8_t l : c.lengths) fits &= l <= sxpak::distance_root_bits;
        if (c.result == 1 && !fits) continue;
        // Every root entry is set, and each code decodes to its symbol.
        for (unsigned i = 0; i < (1u << sxpak::distance_root_bits); ++i) ASSERT_NE(table[i], 0xDEADBEEFu) << i;
        Code code(std::vector<unsigned>(c.lengths.begin(), c.lengths.end()));
        for (unsigned s = 0; s < c.lengths.size() && s < 30; ++s) {
            if (c.lengths[s] == 0) continue;
            unsigned len = c.lengths[s], reversed = 0;
            for (unsigned b = 0; b < len; ++b) reversed |= ((code.codes[s] >> b) & 1) << (len - 1 - b);
            // Distance entries count the code's bits at their level in bits
            // 8-11, and code and extra bits together in bits 0-7.
            sxpak::DecodeEntry e = table[reversed & 0xFF];
            unsigned used = 0;
            if (e & sxpak::entry_subtable) {
                used = e & 0xFF;
                e = table[(e >> 16) + ((reversed >> 8) & ((1u << ((e >> 8) & 0xF)) - 1))];
            }
            used += (e >> 8) & 0xF;
            EXPECT_EQ(used, len) << s;
            EXPECT_EQ((e & 0xFF) - ((e >> 8) & 0xF), distance_extra[s]) << s;
            EXPECT_EQ(e >> 16, distance_base[s]) << s;
        }
    }
}

}  // namespace
