// The match finder's short-input mode walks the 3-byte skip chain alone; it
// must choose every match the full set of chains chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deflate/deflater.h"
#include "deflate/lazy/lazy_parse.h"
#include "test_support.h"

using namespace sxpak;

namespace {

using Bytes = std::vector<uint8_t>;

enum class Mode { chosen, normal, short_input };

// The raw DEFLATE stream of input, with the search mode chosen as usual or
// forced either way.
Bytes deflate(const Bytes& input, int level, Mode mode, size_t chunk = SIZE_MAX) {
    Deflater* d = deflater_create();
    EXPECT_NE(d, nullptr);
    Bytes out;
    uint8_t buffer[4096 + sink_slack];
    ByteSink sink = {buffer, 4096, 0, test_support::append_bytes, &out};
    test_support::MemoryReader c = {&input, 0, chunk};
    ByteSource source = {test_support::read_from_memory, &c};
    if (mode == Mode::chosen) {
        EXPECT_EQ(deflate_stream(*d, source, sink, level), 0);
    } else {
        d->lazy.source = &source;
        bits_begin(d->lazy.bits, sink);
        block_reset(d->lazy);
        match_begin(d->lazy, level);
        d->lazy.match.short_input = mode == Mode::short_input;
        compress_stream(d->lazy);
    }
    sink_flush(sink);
    deflater_free(d);
    return out;
}


// A random unit repeated with a byte changed each time: 3-byte keys that
// share their 4th byte and beyond only at some candidates.
Bytes near_repeats(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes unit(97);
    for (auto& x : unit) x = static_cast<uint8_t>(rng() % 4);
    Bytes b;
    while (b.size() < n) {
        b.insert(b.end(), unit.begin(), unit.end());
        unit[rng() % unit.size()] = static_cast<uint8_t>(rng() % 4);
    }
    b.resize(n);
    return b;
}

Bytes runs(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) b.insert(b.end(), 1 + rng() % 300, static_cast<uint8_t>('a' + rng() % 3));
    b.resize(n);
    return b;
}

struct Case {
    std::string name;
    Bytes input;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (unsigned n : {1u, 3u, 300u, short_input_limit - 1, short_input_limit, short_input_limit + 1,
                       3 * short_input_limit}) {
        out.push_back({"text " + std::to_string(n), test_support::word_text(n, n)});
        out.push_back({"near repeats " + std::to_string(n), near_repeats(n, static_cast<uint32_t>(n))});
        out.push_back({"runs " + std::to_string(n), runs(n, static_cast<uint32_t>(n))});
    }
    return out;
}

TEST(ShortInputMode, SameBytesAsTheFullSearchAtEveryLevel) {
    for (const auto& c : cases()) {
        for (int level = 1; level <= 9; level++) {
            SCOPED_TRACE(c.name + " level " + std::to_string(level));
            Bytes normal = deflate(c.input, level, Mode::normal);
            EXPECT_TRUE(deflate(c.input, level, Mode::short_input) == normal);
            EXPECT_TRUE(deflate(c.input, level, Mode::chosen) == normal);
            Bytes back;
            ASSERT_TRUE(test_support::zlib_inflate_raw(normal, back));
            EXPECT_TRUE(back == c.input);
        }
    }
}

// The input is read to its end before the mode is chosen: however the reads
// split it, the stream is the same.
TEST(ShortInputMode, ReadsOfAnySizeGiveTheSameStream) {
    for (const auto& c : cases()) {
        Bytes whole = deflate(c.input, 9, Mode::chosen);
        for (size_t chunk : {1u, 7u, 1000u, short_input_limit}) {
            SCOPED_TRACE(c.name + " in reads of " + std::to_string(chunk));
            EXPECT_TRUE(deflate(c.input, 9, Mode::chosen, chunk) == whole);
        }
    }
}

}  // namespace
