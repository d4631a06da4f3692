// Member compression end to end: exact bytes for the known vectors, the
// symbols chosen by the match finder, block types and boundaries, and round
// trips through zlib's inflate.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/diagnostics.h"
#include "deflate/deflater.h"
#include "gzstream/compress.h"
#include "gzstream/stream.h"
#include "test_support.h"

namespace {
// The stream these read and write through, as the driver's run does.
sxpak::StreamState stream;
}  // namespace

using test_support::Bytes;

namespace {

// ---------------------------------------------------------------------------
// A slow DEFLATE reader that reports what the encoder decided: block types,
// block sizes in symbols, and every literal and match.

struct Symbol {
    // Match length in bytes; a zero here is how the counting loops in the tests tell a literal
    // from a match.
    unsigned length;  // 0 for a literal
    // Distance back into the decoded output, from dist_base plus extra bits; zero for a literal.
    unsigned dist;
    unsigned value;   // literal byte, or the length symbol 257..285
    unsigned extra;   // the length's extra-bits value
};

// One decoded DEFLATE block, with only the fields the tests inspect.
struct Block {
    // Set from the two-bit block type. A type 3 header returns before any block is pushed, so
    // every pushed block holds 0, 1 or 2, which the seen[b.type] indexing in the corpus test
    // relies on.
    int type = -1;  // 0 stored, 1 fixed, 2 dynamic
    bool final = false;
    // The field as sent, so hdist 1 means two distance codes were transmitted.
    unsigned hdist = 0;  // HDIST field of a dynamic block
    // LEN of a stored block, zero for the other types. Stored blocks record no symbols, so the
    // corpus test adds this to the bytes a block covers.
    unsigned stored_len = 0;
    std::vector<Symbol> symbols;
};

// Result of trace_deflate. On any malformed or truncated input it comes back with ok false,
// holding only the blocks fully decoded before the failure.
struct Trace {
    bool ok = false;
    std::vector<Block> blocks;
    Bytes out;
    // Taken after the final block and the alignment that follows it. expect_round_trip compares it
    // with the DEFLATE size, so trailing bytes or a short stream both fail.
    size_t end_byte = 0;  // bytes of DEFLATE data consumed

    // The bool adds as 0 or 1, so this counts the blocks whose type is t.
    int count_type(int t) const {
        int n = 0;
        for (const auto& b : blocks) n += b.type == t;
        return n;
    }
};

// Reads bits least significant first within each byte, as DEFLATE packs them. It keeps a
// reference, so the Bytes must outlive the reader.
class BitReader {
public:
    explicit BitReader(const Bytes& d) : data_(d) {}
    // The first bit read becomes bit 0 of v, which is how DEFLATE's fixed-width fields are packed.
    // For example, a byte 0b00000110 gives bits(1) = 0 and then bits(2) = 3. Past the end it
    // returns false with v partly filled, and pos_ stops at the end.
    bool bits(unsigned n, unsigned& v) {
        v = 0;
        for (unsigned k = 0; k < n; k++) {
            if (pos_ >= data_.size() * 8) return false;
            v |= ((data_[pos_ >> 3] >> (pos_ & 7)) & 1u) << k;
            pos_++;
        }
        return true;
    }
    // Rounds the position up to the next whole byte, for example 13 to 16; a position already at a
    // byte boundary stays put.
    void align() { pos_ = (pos_ + 7) & ~size_t{7}; }
    size_t byte_pos() const { return pos_ >> 3; }

private:
    const Bytes& data_;
    size_t pos_ = 0;
};

// A canonical Huffman code: how many codes there are of each length 1..15, and the symbols ordered
// by code length and then by symbol number, which is the order decode walks.
struct Code {
    std::vector<unsigned> count = std::vector<unsigned>(16, 0);
    std::vector<unsigned> symbols;
};

// Builds the code from one length per symbol. A length above 15 would index past count, but
// DEFLATE lengths come from 3-bit fields or from code-length symbols below 16.
Code make_code(const std::vector<unsigned>& lengths) {
    Code c;
    for (unsigned l : lengths) c.count[l]++;
    // Length 0 marks an unused symbol; its count is cleared so those symbols never take a code.
    c.count[0] = 0;
    // Canonical order. For example, lengths {2, 1, 3, 3} give symbols 1, 0, 2, 3.
    for (unsigned l = 1; l < 16; l++)
        for (unsigned s = 0; s < lengths.size(); s++)
            if (lengths[s] == l) c.symbols.push_back(s);
    return c;
}

// Huffman codes arrive most significant bit first, so the code grows one bit at a time. first is
// the first code of the current length and index is where that length's symbols start. With
// lengths {2, 1, 3, 3} and input bits 1, 1, 1: at length 1, code 1 is not below 0+1; at length 2,
// code 3 is not below 2+1; at length 3, code 7 is below 6+2, giving symbols[2+7-6] = 3.
bool decode(BitReader& in, const Code& c, unsigned& sym) {
    unsigned code = 0, first = 0, index = 0;
    for (unsigned len = 1; len < 16; len++) {
        unsigned bit;
        if (!in.bits(1, bit)) return false;
        code |= bit;
        unsigned count = c.count[len];
        if (code < first + count) {
            sym = c.symbols[index + code - first];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    // No code of any length up to 15 matched: either the code is incomplete or the bits match
    // nothing.
    return false;
}

// Indexed by length symbol minus 257. Symbol 285 is exactly 258, with no extra bits.
constexpr unsigned len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance code 0..29, each paired with the extra-bit count in dist_extra.
constexpr unsigned dist_base[30] = {1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,    49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr unsigned dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Decodes symbols until end-of-block (256), appending bytes to out and recording each literal and
// match in b. out is shared across blocks so that distances can reach into earlier blocks. It
// returns false on an invalid symbol, a distance longer than the output so far, or the end of the
// input.
bool trace_block_data(BitReader& in, Block& b, Bytes& out, const Code& lit, const Code& dist) {
    for (;;) {
        unsigned s;
        if (!decode(in, lit, s)) return false;
        if (s < 256) {
            out.push_back(static_cast<uint8_t>(s));
            b.symbols.push_back({0, 0, s, 0});
            continue;
        }
        if (s == 256) return true;
        // Symbols 286 and 287 have codes in the fixed table but are not valid lengths.
        if (s > 285) return false;
        unsigned extra, d;
        if (!in.bits(len_extra[s - 257], extra)) return false;
        // For example, symbol 284 has base 227 and 5 extra bits, so extra 30 gives length 257, as
        // LongestLengthsUseTheirOwnSymbols expects for 259 bytes.
        unsigned length = len_base[s - 257] + extra;
        // Distance codes 30 and 31 can be decoded from a fixed block but have no base.
        if (!decode(in, dist, d) || d > 29) return false;
        unsigned dextra;
        if (!in.bits(dist_extra[d], dextra)) return false;
        unsigned distance = dist_base[d] + dextra;
        if (distance > out.size()) return false;
        // The copy goes byte by byte, so an overlapping match repeats itself: distance 1 and
        // length 8 give eight copies of the last byte, as in the "ten a" case.
        for (unsigned k = 0; k < length; k++) out.push_back(out[out.size() - distance]);
        b.symbols.push_back({length, distance, s, extra});
    }
}

// Reads each block header and decodes the block by its type, stopping after the block marked
// final. Any failure returns early with ok still false.
Trace trace_deflate(const Bytes& data) {
    Trace t;
    BitReader in(data);
    for (;;) {
        Block b;
        unsigned final, type;
        if (!in.bits(1, final) || !in.bits(2, type)) return t;
        b.final = final != 0;
        b.type = static_cast<int>(type);
        if (type == 0) {
            // A stored block's LEN and NLEN start at the next byte boundary, so the rest of the
            // current byte is skipped.
            in.align();
            unsigned len, nlen;
            // NLEN must be the ones' complement of LEN.
            if (!in.bits(16, len) || !in.bits(16, nlen) || (len ^ 0xFFFF) != nlen) return t;
            b.stored_len = len;
            for (unsigned k = 0; k < len; k++) {
                unsigned v;
                if (!in.bits(8, v)) return t;
                t.out.push_back(static_cast<uint8_t>(v));
            }
        } else if (type == 1) {
            // The fixed code: literals 0–143 use 8 bits, 144–255 use 9, 256–279 use 7 and 280–287
            // use 8. All 30 distance codes use 5 bits.
            std::vector<unsigned> l(288, 8);
            for (int s = 144; s < 256; s++) l[s] = 9;
            for (int s = 256; s < 280; s++) l[s] = 7;
            if (!trace_block_data(in, b, t.out, make_code(l), make_code(std::vector<unsigned>(30, 5)))) return t;
        } else if (type == 2) {
            unsigned hlit, hdist, hclen;
            // The header gives HLIT+257 literal/length lengths, HDIST+1 distance lengths and
            // HCLEN+4 code-length lengths.
            if (!in.bits(5, hlit) || !in.bits(5, hdist) || !in.bits(4, hclen)) return t;
            b.hdist = hdist;
            // Code-length lengths are sent in this fixed permuted order; any not sent stay zero.
            static constexpr unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
            std::vector<unsigned> cl(19, 0);
            for (unsigned k = 0; k < hclen + 4; k++)
                if (!in.bits(3, cl[order[k]])) return t;
            Code clc = make_code(cl);
            std::vector<unsigned> lengths;
            // Both length lists are read as one sequence, because a repeat code may run from the
            // literal lengths into the distance lengths.
            while (lengths.size() < hlit + 257 + hdist + 1) {
                unsigned s, rep, v = 0;
                if (!decode(in, clc, s)) return t;
                if (s < 16) {
                    lengths.push_back(s);
                    continue;
                }
                // Symbol 16 repeats the previous length 3 to 6 times, so it is malformed as the
                // first entry.
                if (s == 16) {
                    if (lengths.empty() || !in.bits(2, rep)) return t;
                    v = lengths.back();
                    rep += 3;
                } else if (s == 17) {
                    if (!in.bits(3, rep)) return t;
                    rep += 3;
                } else {
                    if (!in.bits(7, rep)) return t;
                    rep += 11;
                }
                lengths.insert(lengths.end(), rep, v);
            }
            // A repeat that overshoots the declared total makes the header malformed.
            if (lengths.size() != hlit + 257 + hdist + 1) return t;
            std::vector<unsigned> ll(lengths.begin(), lengths.begin() + hlit + 257);
            std::vector<unsigned> dl(lengths.begin() + hlit + 257, lengths.end());
            if (!trace_block_data(in, b, t.out, make_code(ll), make_code(dl))) return t;
        } else {
            return t;
        }
        // A block is pushed only once it has decoded completely.
        t.blocks.push_back(std::move(b));
        if (final) break;
    }
    // The padding after the final block is skipped, so end_byte counts the last partial byte.
    in.align();
    t.end_byte = in.byte_pos();
    t.ok = true;
    return t;
}

// ---------------------------------------------------------------------------
// Running compress_member on files.

struct Member {
    // The whole member as written, kept for the exact-byte comparisons.
    Bytes bytes;
    std::string name;
    Bytes deflate;
    uint32_t crc = 0;
    uint32_t isize = 0;
};

// Reads little-endian, as the gzip trailer stores CRC-32 and ISIZE. The top byte is widened before
// its shift so it never passes through a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Assumes the 10-byte fixed header is followed by a zero-terminated name, as every member these
// tests make has one. The DEFLATE data then runs up to the 8-byte trailer. A member under 20 bytes
// fails the test and returns with only bytes set.
Member parse_member(const Bytes& b) {
    Member m;
    m.bytes = b;
    EXPECT_GE(b.size(), 20u);
    if (b.size() < 20) return m;
    size_t p = 10;
    while (p < b.size() && b[p] != 0) m.name.push_back(static_cast<char>(b[p++]));
    // Steps over the name's terminating zero.
    p++;
    m.deflate.assign(b.begin() + static_cast<long>(p), b.end() - 8);
    m.crc = le32(&b[b.size() - 8]);
    m.isize = le32(&b[b.size() - 4]);
    return m;
}

class CompressTest : public ::testing::Test {
protected:
    // stream and diagnostics are globals shared by every test, so the byte counters and the exit
    // status are reset here along with a fresh deflater.
    void SetUp() override {
        dir_ = test_support::temp_dir();
        // What a fresh build process sees.
        deflater_ = sxpak::deflater_create();
        ASSERT_NE(deflater_, nullptr);
        // This running count is what ISIZE reports, as
        // IsizeCarriesTheRunningTotalAndCrcCoversOneFile shows, so each test starts from zero.
        stream.input_byte_count = 0;
        stream.output_byte_count = 0;
        diagnostics.exit_status = 0;
    }
    // Frees whichever deflater is current, including one a test put in place of the SetUp one.
    void TearDown() override { sxpak::deflater_free(deflater_); }

    // Compresses the file at path, named as name on the command line.
    Member compress_path(const std::string& path, const std::string& name, int level = 9) {
        // The name as given on the command line; the member stores only its last component, as
        // NameIsTheLastComponent checks.
        snprintf(stream.input_name, sizeof stream.input_name, "%s", name.c_str());
        int in = open(path.c_str(), O_RDONLY);
        EXPECT_GE(in, 0);
        std::string out_path = dir_ + "/member.gz";
        // Truncated on each call, so member.gz holds only this call's member.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(out, 0);
        // Kept so that ReadErrorCompletesTheMemberAndIsReturned can check the errno it returns;
        // the tests expect 0 after a clean read.
        read_error_ = sxpak::compress_member(stream, *deflater_, in, out, level);
        close(in);
        close(out);
        return parse_member(test_support::read_file(out_path));
    }

    // Writes data to dir_/input and compresses that file. Level 9 is the default the byte-exact
    // tests pin.
    Member compress(const Bytes& data, const std::string& name = "input", int level = 9) {
        std::string path = dir_ + "/input";
        test_support::write_file(path, data);
        return compress_path(path, name, level);
    }

    std::string dir_;
    int read_error_ = 0;
    sxpak::Deflater* deflater_ = nullptr;
    // A reference to the global, so tests can set the program name and reset the exit status.
    sxpak::Diagnostics& diagnostics = sxpak::diagnostics;
};

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Starts from zero, matching the CRC-32 that the gzip trailer holds.
uint32_t crc_of(const Bytes& b) {
    return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// Round trip through zlib, and through the trace reader, with the limits
// every block must keep.
void expect_round_trip(const Member& m, const Bytes& input) {
    Bytes zout;
    // Raw inflate, because m.deflate has the gzip header and trailer already stripped.
    ASSERT_TRUE(test_support::zlib_inflate_raw(m.deflate, zout));
    ASSERT_EQ(zout.size(), input.size());
    EXPECT_TRUE(zout == input);
    EXPECT_EQ(m.crc, crc_of(input));
    Trace t = trace_deflate(m.deflate);
    ASSERT_TRUE(t.ok);
    // Equality means the trace consumed exactly the member's DEFLATE bytes, neither stopping early
    // nor leaving bytes over.
    EXPECT_EQ(t.end_byte, m.deflate.size());
    for (const auto& b : t.blocks) {
        // The symbol count per block and the length and distance limits every member must keep.
        EXPECT_LE(b.symbols.size(), 32767u);
        for (const auto& s : b.symbols) {
            EXPECT_LE(s.length, 258u);
            EXPECT_LE(s.dist, 32506u);
        }
    }
}

// A sequence over 18 letters in which no 3 consecutive bytes occur twice
// (5,834 bytes): it offers the match finder nothing.
Bytes no_repeats() {
    // de Bruijn sequence of order 3 over 18 symbols, made linear.
    constexpr int k = 18;
    // a holds the current word at indices 1..3; seq collects the sequence.
    std::vector<int> a(3 * k, 0), seq;
    // The recursive Lyndon-word construction of a de Bruijn sequence: t is the position being
    // filled and p the current period. Each word whose period divides 3 is appended, for 18^3 =
    // 5832 letters in all.
    auto db = [&](auto&& self, int t, int p) -> void {
        if (t > 3) {
            if (3 % p == 0)
                for (int j = 1; j <= p; j++) seq.push_back(a[j]);
        } else {
            a[t] = a[t - p];
            self(self, t + 1, p);
            for (int j = a[t - p] + 1; j < k; j++) {
                a[t] = j;
                self(self, t + 1, t);
            }
        }
    };
    db(db, 1, 1);
    Bytes out;
    for (int v : seq) out.push_back(static_cast<uint8_t>('a' + v));
    // Repeating the first two letters makes the cycle linear, so the 3-letter windows that wrap
    // around also appear: 5834 bytes in total.
    out.push_back(out[0]);
    out.push_back(out[1]);
    return out;
}

// ---------------------------------------------------------------------------

TEST_F(CompressTest, EmptyFileGivesTheWholeKnownMember) {
    // The whole member, header and trailer included, must match byte for byte.
    Member m = compress({}, "e");
    const Bytes expected = {0x1f, 0x8b, 0x08, 0x08, 0, 0, 0, 0, 0x02, 0x03, 'e', 0, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(m.bytes, expected);
}

TEST_F(CompressTest, SingleByteGivesTheWholeKnownMember) {
    // The stored name is "a.txt", the last component of "dir/a.txt".
    Member m = compress(bytes_of("a"), "dir/a.txt");
    const Bytes expected = {0x1f, 0x8b, 0x08, 0x08, 0, 0, 0, 0, 0x02, 0x03, 'a', '.', 't', 'x', 't', 0,
                            0x4b, 0x04, 0x00, 0x43, 0xbe, 0xb7, 0xe8, 0x01, 0, 0, 0};
    EXPECT_EQ(m.bytes, expected);
}

TEST_F(CompressTest, KnownDeflateVectors) {
    struct Case {
        const char* what;
        Bytes input;
        Bytes deflate;
    };
    // Each input's DEFLATE data must equal the recorded bytes exactly, and must also pass the
    // round trip.
    const Case cases[] = {
        {"abc six times", bytes_of("abcabcabcabcabcabc"), {0x4B, 0x4C, 0x4A, 0x4E, 0x44, 0x45, 0x00}},
        {"ten a", bytes_of("aaaaaaaaaa"), {0x4B, 0x4C, 0x84, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Member m = compress(c.input);
        EXPECT_EQ(m.deflate, c.deflate);
        expect_round_trip(m, c.input);
    }
}

TEST_F(CompressTest, SymbolsChosenByTheMatchFinder) {
    // Expected symbols: a literal is {0, 0, byte}, a match {length, distance}.
    struct Case {
        const char* what;
        Bytes input;
        std::vector<std::pair<unsigned, unsigned>> matches;  // in order
        unsigned literals;
    };
    // 5834 filler bytes, enough to reach distance 5004 plus one.
    Bytes d4096 = no_repeats();
    // "XYZ" at 1 and again 4,096 bytes later; the filler shares no 3 bytes
    // with it, and position 0 never serves as a candidate.
    auto at_distance = [&](unsigned distance, const std::string& s) {
        // Keeps distance+1 filler bytes, writes s at index 1 and appends s again, so the second
        // copy starts exactly distance bytes after the first; the trailing '#' keeps the match off
        // the very end. For distance 4096 and "XYZ", the 4097 bytes before the copy plus the '#'
        // are 4098 literals, which is 4096 + 2.
        Bytes b(d4096.begin(), d4096.begin() + distance + 1);
        for (size_t k = 0; k < s.size(); k++) b[1 + k] = static_cast<uint8_t>(s[k]);
        b.insert(b.end(), s.begin(), s.end());
        b.push_back('#');
        return b;
    };
    // The lazy case: at index 11, "abc" matches at index 0 for 3 bytes, but one byte later
    // "bcdefgh" matches index 4 for 7 bytes at distance 8. So the 'a' is sent as a literal, 12
    // literals plus 7 bytes covering all 19.
    const Case cases[] = {
        {"abc six times", bytes_of("abcabcabcabcabcabc"), {{14, 3}}, 4},
        {"ten a", bytes_of("aaaaaaaaaa"), {{8, 1}}, 2},
        {"lazy: the longer match one byte later wins", bytes_of("abcXbcdefghabcdefgh"), {{7, 8}}, 12},
        {"3 bytes at distance 4,096", at_distance(4096, "XYZ"), {{3, 4096}}, 4096 + 2},
        {"3 bytes at distance 4,097 are literals", at_distance(4097, "XYZ"), {}, 4097 + 5},
        {"4 bytes at distance 5,004", at_distance(5004, "WXYZ"), {{4, 5004}}, 5004 + 2},
    };
    // Matches are listed in stream order and literals are counted across all blocks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Member m = compress(c.input);
        expect_round_trip(m, c.input);
        Trace t = trace_deflate(m.deflate);
        std::vector<std::pair<unsigned, unsigned>> matches;
        unsigned literals = 0;
        for (const auto& b : t.blocks)
            for (const auto& s : b.symbols) {
                if (s.length == 0)
                    literals++;
                else
                    matches.emplace_back(s.length, s.dist);
            }
        EXPECT_EQ(matches, c.matches);
        EXPECT_EQ(literals, c.literals);
    }
}

// 260 bytes leave a 258-byte match, which has symbol 285 and no extra bits. 259 bytes leave 257,
// which is symbol 284 with base 227 and extra 30.
TEST_F(CompressTest, LongestLengthsUseTheirOwnSymbols) {
    // 'a' * n gives two literals and one match of n - 2 at distance 1.
    struct Case {
        unsigned n;
        unsigned symbol;
        unsigned extra;
    };
    for (Case c : {Case{260, 285, 0}, Case{259, 284, 30}}) {
        SCOPED_TRACE(c.n);
        Bytes input(c.n, 'a');
        Member m = compress(input);
        expect_round_trip(m, input);
        Trace t = trace_deflate(m.deflate);
        ASSERT_EQ(t.blocks.size(), 1u);
        ASSERT_EQ(t.blocks[0].symbols.size(), 3u);
        EXPECT_EQ(t.blocks[0].symbols[2].length, c.n - 2);
        EXPECT_EQ(t.blocks[0].symbols[2].value, c.symbol);
        EXPECT_EQ(t.blocks[0].symbols[2].extra, c.extra);
    }
}

// The whole DEFLATE stream is 114 bytes in a single final dynamic block.
TEST_F(CompressTest, HundredThousandZerosAreOneDynamicBlock) {
    Bytes input(100000, 0);
    Member m = compress(input);
    expect_round_trip(m, input);
    EXPECT_EQ(m.deflate.size(), 114u);
    Trace t = trace_deflate(m.deflate);
    ASSERT_EQ(t.blocks.size(), 1u);
    EXPECT_EQ(t.blocks[0].type, 2);
    EXPECT_TRUE(t.blocks[0].final);
    EXPECT_EQ(m.isize, 100000u);
}

// The input yields only literals, so the symbol count equals the input size (end-of-block is not
// recorded). hdist 1 means two distance codes are sent even though none is used.
TEST_F(CompressTest, BlockWithoutMatchesSendsTwoDistanceCodes) {
    Bytes input = no_repeats();
    Member m = compress(input);
    expect_round_trip(m, input);
    Trace t = trace_deflate(m.deflate);
    ASSERT_EQ(t.blocks.size(), 1u);
    EXPECT_EQ(t.blocks[0].type, 2);
    EXPECT_EQ(t.blocks[0].hdist, 1u);
    EXPECT_EQ(t.blocks[0].symbols.size(), input.size());
}

// The count runs across members in the shared stream (10, 30, 130, and 130 again after the empty
// file), while each CRC covers only its own file. The empty member's DEFLATE bytes equal those in
// EmptyFileGivesTheWholeKnownMember.
TEST_F(CompressTest, IsizeCarriesTheRunningTotalAndCrcCoversOneFile) {
    Bytes ten(10, 'x'), twenty(20, 'y'), hundred(100, 'z');
    EXPECT_EQ(compress(ten).isize, 10u);
    Member second = compress(twenty);
    EXPECT_EQ(second.isize, 30u);
    EXPECT_EQ(second.crc, crc_of(twenty));
    EXPECT_EQ(compress(hundred).isize, 130u);
    Member empty = compress({});
    EXPECT_EQ(empty.isize, 130u);
    EXPECT_EQ(empty.crc, 0u);
    EXPECT_EQ(empty.deflate, (Bytes{0x03, 0x00}));
}

// (5 << 32) - 3 + 10 is (5 << 32) + 7, and modulo 2^32 that leaves 7.
TEST_F(CompressTest, IsizeIsTheCountModulo2To32) {
    stream.input_byte_count = (int64_t{5} << 32) - 3;
    EXPECT_EQ(compress(Bytes(10, 'q')).isize, 7u);
}

// "trailing/" stores an empty name, and the first 10 header bytes are the same for every name.
TEST_F(CompressTest, NameIsTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"}, {"a/b/c.tar", "c.tar"}, {"/abs/x", "x"}, {"trailing/", ""}};
    for (auto [given, stored] : cases) {
        Member m = compress(bytes_of("data"), given);
        EXPECT_EQ(m.name, stored) << given;
        const Bytes head(m.bytes.begin(), m.bytes.begin() + 10);
        EXPECT_EQ(head, (Bytes{0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 2, 3}));
    }
}

// Generated inputs, each checked through zlib and the trace reader.
struct Corpus {
    const char* name;
    Bytes data;
};

// std::mt19937 is fully specified by the standard and the seed is fixed, so every call yields the
// same corpus. The pinned tests depend on both the order of entries and the order of rng calls:
// any added draw shifts all later entries.
std::vector<Corpus> make_corpus() {
    std::mt19937 rng(12345);
    std::vector<Corpus> c;
    auto random_bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    c.push_back({"random 200 KiB", random_bytes(200000)});
    // Too short to pay for a dynamic header.
    c.push_back({"short text", bytes_of("Hello, hello, hello world.")});
    {
        Bytes b(300000);
        // The literal's fourth character is its terminating zero, so bytes are 'a' half the time,
        // 'b' a quarter and 0 a quarter.
        for (auto& x : b) x = static_cast<uint8_t>("aab\0"[rng() % 4]);
        c.push_back({"low entropy", b});
    }
    {
        static const char* words[] = {"the ",  "quick ", "brown ", "fox ",   "jumps ", "over ",
                                      "lazy ", "dog ",   "and ",   "then\n", "a ",     "compressor "};
        Bytes b;
        while (b.size() < 400000) {
            const char* w = words[rng() % 12];
            b.insert(b.end(), w, w + strlen(w));
            if (rng() % 7 == 0) b.push_back(static_cast<uint8_t>('0' + rng() % 10));
        }
        c.push_back({"text-like", b});
    }
    {
        Bytes b;
        while (b.size() < 250000) b.insert(b.end(), 1 + rng() % 2000, static_cast<uint8_t>(rng() % 3));
        c.push_back({"long runs", b});
    }
    {
        // Two literals per long repeat: few matches covering much input,
        // which ends blocks at the size estimate.
        Bytes b = random_bytes(300);
        while (b.size() < 200000) {
            b.push_back(static_cast<uint8_t>(rng()));
            b.push_back(static_cast<uint8_t>(rng()));
            // Taken after the two literals, from is at most size − 101, so all 40 bytes copied
            // already exist.
            size_t from = b.size() - 300 + rng() % 200;
            for (int k = 0; k < 40; k++) b.push_back(b[from + k]);
        }
        c.push_back({"estimate ends blocks", b});
    }
    {
        // Mostly literals from a 64-letter alphabet: blocks fill up to the
        // symbol limit and are sent with dynamic codes.
        Bytes b(150000);
        for (auto& x : b) x = static_cast<uint8_t>('0' + rng() % 64);
        c.push_back({"literal-heavy text", b});
    }
    {
        Bytes b = random_bytes(20000);
        Bytes more(b);
        // The copy goes through more because inserting a vector's own range into itself is not
        // allowed.
        b.insert(b.end(), more.begin(), more.end());  // 20 KB of random, then a copy of it
        Bytes tail = random_bytes(100000);
        b.insert(b.end(), tail.begin(), tail.end());
        c.push_back({"mixed", b});
    }
    {
        // Binary records: counters, flags and short names, like a table
        // dump or an object file's symbol section.
        Bytes b;
        for (uint32_t i = 0; b.size() < 300000; i++) {
            // Each record is 12 bytes of three counters, then 4 to 12 bytes cycled from
            // "_init_fini", then a zero.
            uint32_t v[3] = {i * 24, i ^ (i >> 3), static_cast<uint32_t>(rng() % 5)};
            const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
            b.insert(b.end(), p, p + sizeof v);
            for (int k = 0; k < 4 + static_cast<int>(i % 9); k++) b.push_back(static_cast<uint8_t>("_init_fini"[k % 10]));
            b.push_back(0);
        }
        c.push_back({"records", b});
    }
    {
        // A 16-byte unit repeated with scattered changes: long chains of
        // candidates that agree on many leading bytes.
        Bytes unit = random_bytes(16);
        Bytes b;
        while (b.size() < 200000) {
            Bytes u = unit;
            // One unit in four gets one byte replaced.
            if (rng() % 4 == 0) u[rng() % 16] = static_cast<uint8_t>(rng());
            b.insert(b.end(), u.begin(), u.end());
        }
        c.push_back({"mutated units", b});
    }
    {
        // Copies at the distances and lengths where the rules change.
        static const unsigned distances[] = {1, 3, 4095, 4096, 4097, 5004, 32505, 32506, 32507, 32768};
        static const unsigned lengths[] = {3, 4, 5, 6, 7, 15, 16, 17, 258, 300};
        // 40000 random bytes first, so even the largest distance in the table always has history
        // to copy from.
        Bytes b = random_bytes(40000);
        while (b.size() < 250000) {
            unsigned d = distances[rng() % 10], len = lengths[rng() % 10];
            for (unsigned k = 0; k < len; k++) b.push_back(b[b.size() - d]);
            for (unsigned k = rng() % 3; k > 0; k--) b.push_back(static_cast<uint8_t>(rng()));
        }
        c.push_back({"boundary copies", b});
    }
    return c;
}

TEST_F(CompressTest, GeneratedCorpusRoundTripsThroughZlib) {
    // Indexed by block type, 0 to 2.
    int seen[3] = {0, 0, 0};
    bool full_block = false, early_block = false;
    for (const auto& c : make_corpus()) {
        SCOPED_TRACE(c.name);
        Member m = compress(c.data);
        expect_round_trip(m, c.data);
        Trace t = trace_deflate(m.deflate);
        size_t covered = 0;
        for (const auto& b : t.blocks) {
            seen[b.type]++;
            // The corpus must produce a block of exactly 32767 symbols, and a non-final compressed
            // block whose symbol count is a multiple of 4096.
            if (b.symbols.size() == 32767) full_block = true;
            if (!b.final && b.type != 0 && b.symbols.size() % 4096 == 0) early_block = true;
            size_t bytes = b.stored_len;
            // A match covers length bytes and a literal one byte; with stored lengths added, the
            // total must equal the input size.
            for (const auto& s : b.symbols) bytes += s.length ? s.length : 1;
            covered += bytes;
        }
        EXPECT_EQ(covered, c.data.size());
    }
    EXPECT_GT(seen[0], 0) << "stored";
    EXPECT_GT(seen[1], 0) << "fixed";
    EXPECT_GT(seen[2], 0) << "dynamic";
    EXPECT_TRUE(full_block);
    EXPECT_TRUE(early_block);
}

TEST_F(CompressTest, RandomDataIsStored) {
    std::mt19937 rng(7);
    Bytes input(100000);
    for (auto& x : input) x = static_cast<uint8_t>(rng());
    Member m = compress(input);
    expect_round_trip(m, input);
    Trace t = trace_deflate(m.deflate);
    // Every block except possibly the last must be stored.
    for (size_t k = 0; k + 1 < t.blocks.size(); k++) EXPECT_EQ(t.blocks[k].type, 0);
    // Allows 5 bytes per block, that is a stored header's bits with padding plus LEN and NLEN, and
    // 64 bytes more.
    EXPECT_LT(m.deflate.size(), input.size() + 5 * t.blocks.size() + 64);
}

// The exact output of generated inputs, recorded from the straightforward
// implementation: any change to a single output byte shows here.
TEST_F(CompressTest, OutputBytesArePinned) {
    struct Pin {
        const char* name;
        size_t size;
        uint32_t crc;
    };
    const Pin pins[] = {
        {"random 200 KiB", 200035, 0xad427e2c},
        {"short text", 18, 0x932ea9d3},
        {"low entropy", 67579, 0x92b18a6e},
        {"text-like", 70057, 0xd312199a},
        {"long runs", 600, 0xe3c666df},
        {"estimate ends blocks", 18365, 0x01a1111e},
        {"literal-heavy text", 113501, 0x13937db6},
        {"mixed", 120300, 0xa4a9582b},
        {"records", 77572, 0xa3539ce5},
        {"mutated units", 10311, 0x45f170a8},
        {"boundary copies", 60753, 0xfa4ae538},
    };
    // Pins line up with make_corpus by index; the size check catches an entry added or removed.
    auto corpus = make_corpus();
    ASSERT_EQ(corpus.size(), std::size(pins));
    for (size_t k = 0; k < corpus.size(); k++) {
        SCOPED_TRACE(corpus[k].name);
        Member m = compress(corpus[k].data);
        EXPECT_EQ(m.deflate.size(), pins[k].size);
        EXPECT_EQ(crc_of(m.deflate), pins[k].crc);
    }
}

// The other levels' parameters (shorter chains, lazy limits and nice
// lengths below 258) steer the search differently; pinned from the
// straightforward chain walk as well.
TEST_F(CompressTest, OutputBytesArePinnedAtTheOtherLevels) {
    struct Pin {
        size_t size;
        uint32_t crc;
    };
    const char* const names[] = {"text-like", "mutated units", "boundary copies"};
    // One row per name in names; the columns are levels 1 to 8.
    const Pin pins[][8] = {
        {{95624, 0xdb28365b}, {90791, 0xdec93c5e}, {82245, 0xa48573ab}, {86487, 0x046d744b},
         {80892, 0x05d6f403}, {75517, 0xb38246af}, {73033, 0xd981738b}, {70063, 0x3319c46e}},
        {{12509, 0x9281b42e}, {11526, 0x56461d50}, {11624, 0x046a1ddf}, {11527, 0x3c480f76},
         {11567, 0x9dd37b30}, {10887, 0xadb6ea92}, {10795, 0x7155bb59}, {10393, 0xd1e58b2f}},
        {{63672, 0x8a505acb}, {63150, 0xcc5462cf}, {62116, 0x1f21ae2a}, {62495, 0x629e36c4},
         {62008, 0xf270b31a}, {61359, 0x896a16a4}, {61191, 0xe4ca15a8}, {60774, 0xec55236a}},
    };
    auto corpus = make_corpus();
    for (size_t n = 0; n < std::size(names); n++) {
        const Corpus* c = nullptr;
        for (const auto& e : corpus)
            if (e.name == std::string(names[n])) c = &e;
        ASSERT_NE(c, nullptr) << names[n];
        for (int level = 1; level <= 8; level++) {
            SCOPED_TRACE(std::string(names[n]) + " level " + std::to_string(level));
            Member m = compress(c->data, "input", level);
            expect_round_trip(m, c->data);
            // XFL, the header byte at offset 8: 4 at level 1 and 0 for levels 2 to 8, while level
            // 9 gives the 2 seen in the header tests above.
            EXPECT_EQ(m.bytes[8], level == 1 ? 4 : 0);  // XFL
            EXPECT_EQ(m.deflate.size(), pins[n][level - 1].size);
            EXPECT_EQ(crc_of(m.deflate), pins[n][level - 1].crc);
        }
    }
}

// A level outside 1 to 9 ends the process before anything is written.
TEST_F(CompressTest, LevelOutsideTheTableIsFatal) {
    // All three values lie outside 1 to 9.
    for (int level : {0, 13, -1}) {
        SCOPED_TRACE(level);
        std::string out_path = dir_ + "/member.gz";
        // The block runs in a child process. _exit(0) is reached only if compress_member returns,
        // which fails the check for exit code 1 and the message.
        EXPECT_EXIT(
            {
                test_support::write_file(dir_ + "/input", bytes_of("data"));
                snprintf(stream.input_name, sizeof stream.input_name, "in");
                diagnostics.program_name = "sxpak";
                int in = open((dir_ + "/input").c_str(), O_RDONLY);
                int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                sxpak::compress_member(stream, *deflater_, in, out, level);
                _exit(0);
            },
            ::testing::ExitedWithCode(1), "\nsxpak: in: bad pack level\n");
        // The child created the output file; the parent checks it was left empty.
        EXPECT_TRUE(test_support::read_file(out_path).empty());
    }
}

// The progress hook hears the size of every read of a member's input.
TEST_F(CompressTest, ProgressHearsEveryRead) {
    // Static so that the lambda given to count_input needs no capture.
    static std::vector<int64_t> heard;
    heard.clear();
    stream.count_input = [](int64_t bytes) { heard.push_back(bytes); };
    Bytes big(300000);
    std::mt19937 rng(11);
    for (auto& x : big) x = static_cast<uint8_t>('a' + rng() % 4);
    Member m = compress(big);
    expect_round_trip(m, big);
    // 300000 bytes at no more than 65536 per read take at least 5 reads.
    ASSERT_GE(heard.size(), 5u);  // the window takes at most 64 KiB per read
    int64_t total = 0;
    for (int64_t n : heard) {
        EXPECT_GT(n, 0);
        total += n;
    }
    EXPECT_EQ(total, 300000);

    heard.clear();
    compress(bytes_of("next"));
    // A 4-byte file is heard once, as 4; an empty file is heard not at all, so no zero-size report
    // is made.
    EXPECT_EQ(heard, (std::vector<int64_t>{4}));
    heard.clear();
    compress({});
    EXPECT_TRUE(heard.empty());
    // Clears the hook so that later tests sharing the stream do not call into this one.
    stream.count_input = nullptr;
}

// The window is not cleared between members, and the match search reads
// past the end of the input: bytes an earlier member left there decide
// between candidates that all reach the end.
TEST_F(CompressTest, LeftoverWindowBytesChooseTheDistanceAtTheEnd) {
    // "KEY" ends the input; it occurs far back followed by "abcd..." and
    // nearer followed by '!'.
    Bytes tail;
    // The filler bytes are all 0x80 or above, so they never match the ASCII "KEY" or "abcd".
    auto filler = [&tail](int n, unsigned seed) {
        for (int k = 0; k < n; k++) tail.push_back(static_cast<uint8_t>(0x80 + (seed = seed * 1103515245 + 12345) % 128));
    };
    tail.push_back('#');
    const std::string far = "KEYabcdabcdabcdabcdabcd";
    tail.insert(tail.end(), far.begin(), far.end());
    filler(1000, 1);
    const size_t near_at = tail.size();
    tail.insert(tail.end(), {'K', 'E', 'Y', '!'});
    // Pads so that the length after the final "KEY" is a multiple of 4.
    filler(1000 - static_cast<int>((tail.size() + 3) % 4), 2);  // ends at a multiple of 4
    const size_t end_at = tail.size();
    tail.insert(tail.end(), {'K', 'E', 'Y'});
    ASSERT_EQ(tail.size() % 4, 0u);

    auto last_match = [&](const Member& m) {
        Trace t = trace_deflate(m.deflate);
        return t.blocks.back().symbols.back();
    };
    // Fresh window: zeros follow the input, the nearest candidate wins.
    Member fresh = compress(tail);
    expect_round_trip(fresh, tail);
    EXPECT_EQ(last_match(fresh).length, 3u);
    EXPECT_EQ(last_match(fresh).dist, end_at - near_at);

    // After a member of "abcd" repeated, "abcd..." follows the input.
    Bytes first;
    while (first.size() < 70000) first.insert(first.end(), {'a', 'b', 'c', 'd'});
    // This 70000-byte member leaves "abcd" repeats in the window past where tail will end. The far
    // "KEY", at index 1 followed by "abcd...", then reaches further, so it wins at distance end_at
    // − 1 while the recorded length stays 3.
    compress(first);
    Member after = compress(tail);
    expect_round_trip(after, tail);
    EXPECT_EQ(last_match(after).length, 3u);
    EXPECT_EQ(last_match(after).dist, end_at - 1);
}

// Whatever a member leaves in the match tables, the next starts as on fresh
// tables: only the window carries over.
TEST_F(CompressTest, OnlyTheWindowCarriesOverToTheNextMember) {
    // Text lines from a small pseudo-random generator, cut to exactly size bytes.
    auto lines = [](size_t size, unsigned seed) {
        Bytes out;
        while (out.size() < size) {
            std::string line = "entry " + std::to_string((seed = seed * 1103515245 + 12345) % 300) + " value\n";
            out.insert(out.end(), line.begin(), line.end());
        }
        out.resize(size);
        return out;
    };
    struct Case {
        const char* what;
        Bytes first;
        Bytes second;
    };
    const Case cases[] = {
        {"small after small", lines(3000, 1), lines(2000, 2)},
        {"small after the most positions cleared one by one", lines(2047, 3), lines(5000, 4)},
        {"small after many positions", lines(20000, 5), lines(5000, 6)},
        {"small after a slide", lines(300000, 7), lines(9000, 8)},
        {"large after small", lines(3000, 9), lines(150000, 10)},
        {"empty after small", lines(3000, 11), {}},
        {"long chains after long chains", Bytes(8000, 'a'), Bytes(6000, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new deflater per case, so earlier cases leave nothing behind.
        sxpak::deflater_free(deflater_);
        deflater_ = sxpak::deflater_create();
        compress(c.first);
        // Snapshots the window left by the first member.
        std::vector<uint8_t> window(deflater_->lazy.window, deflater_->lazy.window + sizeof deflater_->lazy.window);
        Member reused = compress(c.second);

        sxpak::deflater_free(deflater_);
        deflater_ = sxpak::deflater_create();
        // A second fresh deflater gets only that window; its output for the second member must
        // match the reused deflater's byte for byte.
        memcpy(deflater_->lazy.window, window.data(), window.size());
        Member fresh = compress(c.second);
        EXPECT_TRUE(reused.deflate == fresh.deflate);
        expect_round_trip(reused, c.second);
    }
}

// Build then extract with sxpak itself: the archive's first member, decoded
// by the unpacking side, gives the file back.
TEST_F(CompressTest, ArchivesRoundTripThroughSxpak) {
    std::mt19937 rng(3);
    std::vector<Corpus> cases = {{"empty", {}}, {"one byte", bytes_of("x")}};
    Bytes random(150000);
    for (auto& x : random) x = static_cast<uint8_t>(rng());
    cases.push_back({"random", random});
    for (auto& c : make_corpus())
        if (c.data.size() > 65536) cases.push_back(std::move(c));
    const std::string sxpak = test_support::sxpak_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_file(dir_ + "/in.dat", c.data);
        unlink((dir_ + "/got").c_str());
        // Builds a.run from in.dat in dir_, then runs sxpak -u -n on it. The command must exit 0
        // and got must then equal the input.
        std::string command = "cd '" + dir_ + "' && '" + sxpak + "' -f 'cat > got' -r true in.dat > a.run && '" +
                              sxpak + "' -u -n a.run 2>/dev/null";
        ASSERT_EQ(system(command.c_str()), 0);
        EXPECT_TRUE(test_support::read_file(dir_ + "/got") == c.data);
    }
}

// Reads that fail: the member is completed from what was read and the error
// is handed back for the caller to report; nothing is printed here.
TEST_F(CompressTest, ReadErrorCompletesTheMemberAndIsReturned) {
    std::string err_path = dir_ + "/stderr";
    // stderr goes to a file for the call, to prove that compress_member prints nothing on a read
    // error.
    int saved = dup(2);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    close(err);
    std::string sub = dir_ + "/sub";
    // Opening a directory read-only succeeds, but reading from it fails with EISDIR.
    mkdir(sub.c_str(), 0700);
    Member m = compress_path(sub, "some/sub");
    fflush(stderr);
    dup2(saved, 2);
    close(saved);

    EXPECT_EQ(m.name, "sub");
    // The same DEFLATE bytes as an empty file. CRC and ISIZE are 0 because SetUp reset the
    // counters and nothing was read.
    EXPECT_EQ(m.deflate, (Bytes{0x03, 0x00}));
    EXPECT_EQ(m.crc, 0u);
    EXPECT_EQ(m.isize, 0u);
    EXPECT_EQ(read_error_, EISDIR);
    EXPECT_TRUE(test_support::read_file(err_path).empty());

    // The next member starts clean.
    Member next = compress(bytes_of("ok"));
    expect_round_trip(next, bytes_of("ok"));
    // A clean read hands back 0, so the earlier error does not carry over.
    EXPECT_EQ(read_error_, 0);
}

}  // namespace
