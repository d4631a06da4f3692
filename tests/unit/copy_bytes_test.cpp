#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/copy_bytes.h"

namespace {

// Every length up to a few chunks, with every overlap in either direction
// within two chunks and with disjoint ranges, against a byte-wise memmove.
TEST(CopyBytes, MatchesAByteWiseMoveForEveryLengthAndOverlap) {
    constexpr std::ptrdiff_t margin = 80;
    for (std::size_t n = 0; n <= 200; ++n) {
        for (std::ptrdiff_t shift = -40; shift <= 40; ++shift) {
            std::vector<unsigned char> buffer(2 * n + 2 * margin + 200), expected;
            for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 7 + 1);
            std::ptrdiff_t from = margin, to = margin + shift;
            if (shift == 40) to = margin + static_cast<std::ptrdiff_t>(n) + 100;  // disjoint, above
            expected = buffer;
            std::vector<unsigned char> original(expected.begin() + from, expected.begin() + from + n);
            for (std::size_t i = 0; i < n; ++i) expected[to + i] = original[i];

            void* result = sxpak::copy_bytes(buffer.data() + to, buffer.data() + from, n);
            ASSERT_EQ(result, buffer.data() + to);
            ASSERT_EQ(buffer, expected) << "n=" << n << " destination-source=" << (to - from);
        }
    }
}

}  // namespace
