// The block encoder on its own: when record_symbol ends a block, and which
// block type block_flush chooses.
#include <gtest/gtest.h>

#include <random>

#include "deflate/lazy/lazy_compressor.h"
#include "test_support.h"

using test_support::Bytes;
using namespace sxpak;

namespace {

class BlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        out_.clear();
        sink_ = {buffer_, 16384, 0, test_support::append_bytes, &out_};
        d_ = lazy_create();
        ASSERT_NE(d_, nullptr);
        bits_begin(d_->bits, sink_);
        d_->match.block_origin = 0;
        d_->match.engine_level = 9;  // levels up to 2 never end a block early
    }
    void TearDown() override { lazy_free(d_); }

    // Flushes the block as the member's last and returns its bytes.
    Bytes flush(const uint8_t* data, uint32_t stored_len) {
        block_flush(*d_, data, stored_len, 1);
        sink_flush(sink_);
        Bytes out = out_;
        out_.clear();
        return out;
    }

    LazyCompressor* d_ = nullptr;
    uint8_t buffer_[16384 + sink_slack];
    ByteSink sink_;
    Bytes out_;
};

TEST_F(BlockTest, BlockEndsAtTheSymbolLimit) {
    // Literals covering one byte each: the size estimate never ends the block.
    for (unsigned n = 1; n < 32767; n++) {
        d_->match.cur_pos = n;
        ASSERT_EQ(record_symbol(*d_, 0, 'a' + n % 7), 0) << n;
    }
    d_->match.cur_pos = 32767;
    EXPECT_EQ(record_symbol(*d_, 0, 'a'), 1);
}

TEST_F(BlockTest, SizeEstimateEndsAWellCompressingBlockEarly) {
    struct Case {
        const char* what;
        unsigned matches_per_8;  // matches among every 8 symbols
        unsigned covered;        // input bytes the 4,096 symbols cover
        int ends;
    };
    const Case cases[] = {
        {"few matches, much input", 1, 40000, 1},
        {"estimate not below half the input", 1, 8000, 0},
        {"half of the symbols are matches", 4, 40000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int result = 0;
        for (unsigned n = 0; n < 4096; n++) {
            d_->match.cur_pos = n == 4095 ? c.covered : n;
            result = n % 8 < c.matches_per_8 ? record_symbol(*d_, 100, 20) : record_symbol(*d_, 0, 'x');
            if (n < 4095) {
                ASSERT_EQ(result, 0);
            }
        }
        EXPECT_EQ(result, c.ends);
        block_flush(*d_, nullptr, 0, 0);
    }
}

TEST_F(BlockTest, OnlyABlockStillInTheWindowIsStored) {
    // Bytes the fixed code sends in 9 bits: storing them is cheaper.
    std::mt19937 rng(5);
    Bytes data(100);
    for (auto& b : data) b = static_cast<uint8_t>(144 + rng() % 112);
    auto record_all = [&] {
        for (uint8_t b : data) record_symbol(*d_, 0, b);
    };

    record_all();
    Bytes stored = flush(data.data(), 100);
    ASSERT_EQ(stored.size(), 105u);
    EXPECT_EQ(stored[0], 0x01);  // final, stored
    EXPECT_EQ(Bytes(stored.begin() + 5, stored.end()), data);

    record_all();
    Bytes coded = flush(nullptr, 100);
    EXPECT_NE(coded[0] & 0x06, 0);  // fixed or dynamic codes instead
    Bytes decoded;
    ASSERT_TRUE(test_support::zlib_inflate_raw(coded, decoded));
    EXPECT_EQ(decoded, data);
}

}  // namespace
