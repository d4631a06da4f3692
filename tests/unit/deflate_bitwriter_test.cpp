// The bit writer: field packing, alignment, stored copies and the output
// buffer's 16 KiB boundary.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "deflate/format/bitwriter.h"
#include "test_support.h"

using test_support::Bytes;
using namespace sxpak;

namespace {

// The sink's capacity: each write the sink makes is at most this many bytes.
constexpr unsigned piece = 16384;

// Every test gets a sink over buffer_ whose writes go to capture, so written_ holds all bytes
// handed out so far and writes_ the size of each write.
class BitWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        written_.clear();
        writes_.clear();
        sink_ = {buffer_, piece, 0, capture, this};
        bits_begin(bw_, sink_);
    }

    // The sink calls a plain function, so the fixture comes back through the context pointer set
    // in SetUp.
    static void capture(void* context, const uint8_t* data, unsigned n) {
        auto* self = static_cast<BitWriterTest*>(context);
        self->written_.insert(self->written_.end(), data, data + n);
        self->writes_.push_back(n);
    }

    // What has been written out so far.
    Bytes written() { return written_; }

    // Pads any partial byte, then hands the buffered bytes to capture; the result holds everything
    // written since SetUp, not just this call's bytes.
    Bytes finish() {
        bits_align(bw_);
        sink_flush(sink_);
        return written_;
    }

    uint8_t buffer_[piece + sink_slack];
    ByteSink sink_;
    BitWriter bw_;
    Bytes written_;
    std::vector<unsigned> writes_;  // size of every write
};

// Fields pack from the low bit: 3 in three bits sets bits 0 and 1, seven zero bits follow, and ten
// bits round up to two bytes, 0x03 and 0x00.
TEST_F(BitWriterTest, ThreeBitsAndSevenGiveOneBlockHeaderAndPadding) {
    bits_put(bw_, 3, 3);
    bits_put(bw_, 0, 7);
    EXPECT_EQ(finish(), (Bytes{0x03, 0x00}));
}

// The first pass uses the writer set up by the framework; later passes rebuild it. For 47 pending
// bits the output is (47 + 7) / 8 = 6 bytes.
TEST_F(BitWriterTest, AlignWritesOnlyTheBytesHoldingPendingBits) {
    for (unsigned pending : {0u, 1u, 8u, 9u, 16u, 17u, 47u}) {
        SCOPED_TRACE(pending);
        if (pending != 0) {
            TearDown();
            SetUp();
        }
        for (unsigned k = 0; k < pending; k++) bits_put(bw_, 1, 1);
        Bytes out = finish();
        EXPECT_EQ(out.size(), (pending + 7) / 8);
        // A second align with nothing pending adds nothing.
        EXPECT_EQ(finish().size(), (pending + 7) / 8);
    }
}

TEST_F(BitWriterTest, StoredCopyAlignsThenWritesLengthWords) {
    bits_put(bw_, 1, 3);  // a final stored block's header
    bits_copy_stored(bw_, nullptr, 0, 1);
    const uint8_t five[] = {'h', 'e', 'l', 'l', 'o'};
    bits_copy_stored(bw_, five, 5, 1);
    bits_copy_stored(bw_, five, 2, 0);
    // With the last argument 1, a copy aligns and writes the length and its complement, low byte
    // first: 00 00 FF FF for zero, 05 00 FA FF for five. With 0 it writes the bytes alone.
    EXPECT_EQ(finish(), (Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o', 'h', 'e'}));
}

TEST_F(BitWriterTest, OutputLeavesInPiecesOfSixteenKiB) {
    // 16,383 bytes, then a 16-bit field whose first byte fills the buffer:
    // exactly 16,384 bytes are written at once, the second byte stays.
    for (int k = 0; k < 16383; k++) bits_put(bw_, static_cast<unsigned>(k & 0xFF), 8);
    // 0xAA is the 16,384th byte and fills the buffer, so one full write happens; 0xBB is left with
    // count 1.
    bits_put(bw_, 0xBBAA, 16);
    bits_align(bw_);
    Bytes now = written();
    ASSERT_EQ(now.size(), 16384u);
    EXPECT_EQ(now.back(), 0xAA);
    EXPECT_EQ(sink_.count, 1u);
    EXPECT_EQ(sink_.buffer[0], 0xBB);
    Bytes all = finish();
    EXPECT_EQ(all.size(), 16385u);
    EXPECT_EQ(all.back(), 0xBB);

    // A stored copy across the boundary also leaves in whole pieces.
    SetUp();
    std::vector<uint8_t> big(40000);
    for (size_t k = 0; k < big.size(); k++) big[k] = static_cast<uint8_t>(k * 7);
    // With no length words, 40,000 bytes leave as two full 16,384-byte writes during the copy; the
    // other 7,232 stay buffered until finish.
    bits_copy_stored(bw_, big.data(), static_cast<unsigned>(big.size()), 0);
    EXPECT_EQ(written().size(), 32768u);
    Bytes out = finish();
    EXPECT_EQ(out, Bytes(big.begin(), big.end()));
    EXPECT_EQ(writes_, (std::vector<unsigned>{piece, piece, 40000 - 2 * piece}));
}

TEST_F(BitWriterTest, RandomFieldsMatchBitByBitPacking) {
    std::mt19937 rng(99);
    test_support::BitPacker naive;
    for (int k = 0; k < 200000; k++) {
        unsigned r = rng();
        // About one round in 5,000 is a stored copy, which the bit-by-bit packer mirrors by
        // aligning and then writing n, its 16-bit complement and the bytes.
        if (r % 5000 == 0) {
            uint8_t data[300];
            unsigned n = rng() % sizeof data;
            for (unsigned i = 0; i < n; i++) data[i] = static_cast<uint8_t>(rng());
            bits_copy_stored(bw_, data, n, 1);
            naive.align();
            naive.put(n, 16);
            naive.put(~n & 0xFFFF, 16);
            for (unsigned i = 0; i < n; i++) naive.put(data[i], 8);
            continue;
        }
        unsigned length = 1 + r % 16;
        // The value is masked to its field length of 1 to 16 bits.
        unsigned value = rng() & ((1u << length) - 1);
        bits_put(bw_, value, length);
        naive.put(value, length);
    }
    EXPECT_EQ(finish(), naive.bytes);
}

TEST(BitReverse, ReversesTheLowBits) {
    EXPECT_EQ(bits_reverse(1, 1), 1u);
    EXPECT_EQ(bits_reverse(0b110, 3), 0b011u);
    EXPECT_EQ(bits_reverse(0b0000000000000001, 16), 0x8000u);
    // 10110 read backwards in five bits is 01101.
    EXPECT_EQ(bits_reverse(0b10110, 5), 0b01101u);
    EXPECT_EQ(bits_reverse(0xFF01, 8), 0x80u);  // bits above length are ignored
}

TEST(BitsBegin, EmptiesTheAccumulator) {
    static uint8_t buffer[64 + sink_slack];
    ByteSink sink = {buffer, 64, 0, nullptr, nullptr};
    // The writer starts with nonzero values, so the test shows that bits_begin clears them.
    BitWriter w = {5, 3, nullptr};
    bits_begin(w, sink);
    EXPECT_EQ(w.fill, 0u);
    EXPECT_EQ(w.acc, 0u);
    EXPECT_EQ(w.sink, &sink);
}

}  // namespace
