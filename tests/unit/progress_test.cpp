/*
 * Checks the one-line progress text from progress_format: the percent of the total, the bytes done
 * and the rate in binary units, a form with no percent when the total is unknown, and cutting the
 * text to the buffer's capacity. The line helper formats into a zeroed buffer and checks that the
 * returned length matches the text actually written.
 */
#include <gtest/gtest.h>
#include <string>

#include "driver/common/progress.h"

namespace {

std::string line(int64_t done, int64_t total, double rate, size_t capacity = 128) {
    char out[128] = {};
    // A capacity below 128 tests cutting; the zeroed buffer keeps the result terminated either
    // way.
    size_t length = sxpak::progress_format(out, capacity, done, total, rate);
    EXPECT_EQ(length, std::string(out).size());
    return out;
}

TEST(ProgressFormat, PercentSizeAndRate) {
    struct Case {
        int64_t done, total;
        double rate;
        const char* text;
    } cases[] = {
        {0, 10 << 20, 0, "  0%  0 B  0 B/s"},
        {5 << 20, 10 << 20, 1536, " 50%  5.0 MiB  1.5 KiB/s"},
        {(10 << 20) - 1, 10 << 20, 1e9, " 99%  10.0 MiB  953.7 MiB/s"},
        // A file that grew while it was read never shows more than 100%.
        {int64_t{3} << 30, 10 << 20, 0, "100%  3.0 GiB  0 B/s"},
        // Unknown size (a pipe): no percent.
        {9 << 20, -1, 1023, "9.0 MiB  1023 B/s"},
        {int64_t{5} << 50, int64_t{6} << 50, 0, " 83%  5.0 PiB  0 B/s"},
    };
    // The percent is cut down, not rounded: 10485759 of 10485760 bytes shows 99%, and 5 PiB of 6
    // PiB shows 83%.
    for (const auto& c : cases) EXPECT_EQ(line(c.done, c.total, c.rate), c.text) << c.done << "/" << c.total;
}

TEST(ProgressFormat, CutToCapacity) {
    EXPECT_EQ(line(5 << 20, 10 << 20, 0, 6), " 50% ");
    char out[1] = {'x'};
    // A capacity of 1 leaves room only for the terminator, which must overwrite the 'x', with a
    // length of 0.
    EXPECT_EQ(sxpak::progress_format(out, 1, 1, 2, 0), 0u);
    EXPECT_EQ(out[0], '\0');
}

}  // namespace
