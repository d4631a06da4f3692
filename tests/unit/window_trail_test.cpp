// The window a stream leaves, as the parallel build works it out from the
// stream's bytes, is the window the compressor leaves: lengths around every
// slide and around the end that only the parse decides.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deflate/deflater.h"
#include "deflate/lazy/window_trail.h"
#include "test_support.h"

using namespace sxpak;
using test_support::Bytes;

namespace {

using test_support::random_bytes;

Bytes text_bytes(std::mt19937& rng, size_t n) {
    return test_support::text_lines(rng, n, [](std::mt19937& rng) -> std::string {
        return "entry " + std::to_string(rng() % 3000) + " holds " + std::to_string(rng() % 70) + "\n";
    });
}

// Compresses data[0, length) after a window of earlier bytes and compares
// the window left with the one worked out; returns whether it slid at its end.
bool expect_window_followed(Deflater& d, const Bytes& data, size_t length, int level, std::mt19937& rng) {
    Bytes before = random_bytes(rng, lz_window_size);
    memcpy(d.lazy.window, before.data(), lz_window_size);
    Bytes input(data.begin(), data.begin() + static_cast<long>(length));
    Bytes out;
    uint8_t buffer[4096 + sink_slack];
    ByteSink sink = {buffer, 4096, 0, test_support::append_bytes, &out};
    test_support::MemoryReader reader = {&input};
    ByteSource source = {test_support::read_from_memory, &reader};
    EXPECT_EQ(deflate_stream(d, source, sink, level), 0);
    bool slid = window_end_open(length) && window_slid_at_end(d.lazy);
    window_after_stream(before.data(), input.data(), length, slid);
    EXPECT_EQ(memcmp(before.data(), d.lazy.window, lz_window_size), 0) << "length " << length << " level " << level;
    return slid;
}

TEST(WindowTrail, FollowsTheCompressorAroundEverySlide) {
    std::mt19937 rng(30);
    Deflater* d = deflater_create();
    ASSERT_NE(d, nullptr);
    const size_t most = 3 * lz_window_size;
    const Bytes kinds[] = {random_bytes(rng, most), text_bytes(rng, most), Bytes(most, 0)};
    std::vector<size_t> lengths = {0, 1, short_input_limit, short_input_limit + 1, 40000, lz_window_size - 1,
                                   lz_window_size, lz_window_size + 1, 2 * lz_window_size, 150000};
    for (size_t edge : {size_t{slide_at}, size_t{slide_at} + half_window, size_t{slide_at} + 3 * half_window})
        for (size_t length = edge - 2; length <= edge + 6; length++) lengths.push_back(length);
    for (size_t base : {size_t{0}, size_t{half_window}, size_t{2 * half_window}})
        for (size_t length : {65400, 65533, 65534, 65535, 65536}) lengths.push_back(base + length);
    for (const Bytes& data : kinds)
        for (int level : {1, 6, 9})
            for (size_t length : lengths) (void)expect_window_followed(*d, data, length, level, rng);
    deflater_free(d);
}

// Where the parse decides, both outcomes happen: long matches step over the
// slide point, literals stop before it.
TEST(WindowTrail, OpenEndsGoBothWays) {
    std::mt19937 rng(31);
    Deflater* d = deflater_create();
    ASSERT_NE(d, nullptr);
    const Bytes zeros(2 * lz_window_size, 0);
    const Bytes random = random_bytes(rng, 2 * lz_window_size);
    int slid = 0, stayed = 0;
    for (size_t base : {size_t{0}, size_t{half_window}}) {
        for (size_t length = base + slide_at; length < base + lz_window_size; length++) {
            if (!window_end_open(length)) continue;
            (expect_window_followed(*d, zeros, length, 9, rng) ? slid : stayed)++;
            if (length % 64 == 0) (expect_window_followed(*d, random, length, 9, rng) ? slid : stayed)++;
        }
    }
    EXPECT_GT(slid, 0);
    EXPECT_GT(stayed, 0);
    deflater_free(d);
}

}  // namespace
