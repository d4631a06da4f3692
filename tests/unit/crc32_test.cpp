/*
 * Checks three CRC-32 routines against zlib's crc32: the table routine, crc32_update, and
 * crc32_update_clmul when crc32_clmul_available says it can run. The routines take and return the
 * raw register, while zlib works on complemented values, so zlib_register converts on the way in
 * and out. expect_all_agree copies the data to the very end of its own buffer, at offsets 0 to 15
 * so that alignment varies. The last test checks that feeding the data in pieces gives the same
 * CRC as one call.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zlib.h>

#include "gzstream/crc32.h"

using namespace sxpak;

namespace {

using Bytes = std::vector<uint8_t>;

// zlib's crc32 works on complemented values; ours keeps the register raw.
uint32_t zlib_register(uint32_t crc_register, const uint8_t* p, size_t n) {
    uLong crc = crc_register ^ 0xFFFFFFFFu;
    while (n > 0) {
        // zlib's crc32 takes a uInt length, so longer inputs are fed in pieces of at most 2^30
        // bytes, each continuing from the previous result.
        auto chunk = static_cast<uInt>(n > (1u << 30) ? (1u << 30) : n);
        crc = crc32(crc, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
}

// Each routine against the peer, on a buffer that ends exactly where the data
// does, so that a read past the end shows under the address sanitizer.
void expect_all_agree(const Bytes& source, size_t offset, size_t length, uint32_t start) {
    // The buffer is sized offset plus length, so the data's last byte is the buffer's last byte.
    std::vector<uint8_t> buffer(offset + length);
    if (length > 0) memcpy(buffer.data() + offset, source.data(), length);
    const uint8_t* p = buffer.data() + offset;
    const uint32_t expected = zlib_register(start, p, length);
    SCOPED_TRACE(testing::Message() << "length " << length << ", offset " << offset << ", register " << std::hex
                                    << start);
    EXPECT_EQ(crc32_update_table(start, p, length), expected);
    EXPECT_EQ(crc32_update(start, p, length), expected);
    // The carry-less multiply routine is only called when the running CPU supports it.
    if (crc32_clmul_available()) {
        EXPECT_EQ(crc32_update_clmul(start, p, length), expected);
    }
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    return data;
}

TEST(Crc32Routines, AgreeAroundEveryBlockBoundaryAndAlignment) {
    const Bytes noise = random_bytes(70000, 1);
    const Bytes zeros(70000, 0), ones(70000, 0xFF);
    // Lengths on both sides of the folding threshold, of the four-block loop
    // and of the single-block loop, and the decoder's drain sizes.
    const size_t lengths[] = {0,   1,   15,  16,  17,  31,  32,   63,   64,    65,    79,    80,   81,
                              127, 128, 129, 143, 144, 191, 192,  193,  255,   256,   257,   1000, 4095,
                              4096, 4111, 32768, 32769, 65536, 65536 + 63, 65536 + 64 + 15};
    // All ones is the usual starting register; zero and an arbitrary value check that the given
    // register is carried through rather than reset.
    const uint32_t starts[] = {0xFFFFFFFFu, 0u, 0x12345678u};
    for (const Bytes* source : {&noise, &zeros, &ones})
        for (size_t length : lengths)
            for (size_t offset = 0; offset < 16; ++offset)
                for (uint32_t start : starts) expect_all_agree(*source, offset, length, start);
}

TEST(Crc32Routines, AgreeOnRandomLengthsAlignmentsAndRegisters) {
    std::mt19937 rng(20261212);
    const Bytes noise = random_bytes(1 << 18, 2);
    for (int round = 0; round < 3000; ++round) {
        // Every fourth round takes a length up to 2^18 bytes; the others stay under 600, where the
        // short-input paths run.
        size_t length = round % 4 == 0 ? rng() % (1 << 18) : rng() % 600;
        expect_all_agree(noise, rng() % 64, length, static_cast<uint32_t>(rng()));
    }
}

TEST(Crc32Routines, FeedingInPiecesEqualsOneCall) {
    const Bytes data = random_bytes(100000, 3);
    // Complementing the final register gives the finished CRC, which is compared with zlib's.
    const uint32_t whole = crc32_update(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu;
    EXPECT_EQ(whole, zlib_register(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu);
    std::mt19937 rng(4);
    for (int round = 0; round < 50; ++round) {
        size_t done = 0;
        uint32_t crc_register = 0xFFFFFFFFu;
        while (done < data.size()) {
            // rng() % 3000 can be zero, so an empty update must leave the register unchanged.
            size_t piece = std::min<size_t>(data.size() - done, rng() % 3000);
            crc_register = crc32_update(crc_register, data.data() + done, piece);
            done += piece;
        }
        EXPECT_EQ(crc_register ^ 0xFFFFFFFFu, whole) << round;
    }
}

}  // namespace
