#include <gtest/gtest.h>

#include <sys/vfs.h>

#include <cstdint>

#include "space/fsinfo.h"

using namespace sxpak;

TEST(FsinfoArithmetic, BlocksPerMegabyte) {
    struct Case {
        int64_t block_size;
        int64_t expected;
    };
    const Case cases[] = {
        {512, 2048}, {1024, 1024}, {1536, 682}, {4096, 256}, {8192, 128}, {65536, 16},
        // Below 512 bytes (and nonsense sizes) count as 512.
        {0, 2048}, {100, 2048}, {-4096, 2048},
        // The last size with a divisor, and the first without one.
        {1049087, 1}, {1049088, 0}, {4194304, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fsinfo_blocks_per_mb(c.block_size), c.expected) << "block size " << c.block_size;
}

TEST(FsinfoArithmetic, Megabytes) {
    struct Case {
        int64_t block_size;
        int64_t count;
        int64_t expected;
    };
    const Case cases[] = {
        {512, 2047, 0},
        {512, 2048, 1},
        {1024, 10239, 9},
        {1536, 682 * 3, 3},
        {4096, 2600, 10},
        {8192, 1280, 10},
        {65536, 16 * 7 + 15, 7},
        {0, 4096, 2},
        // Counts beyond 32 bits are carried, not wrapped.
        {4096, int64_t{1} << 40, int64_t{1} << 32},
        // No divisor: exact bytes / 1 MiB.
        {1049088, 1, 1},
        {1049088, 2048, 2049},
        {4194304, 5, 20},
        {INT64_MAX, INT64_MAX, INT64_MAX},
        // A negative count means nothing free.
        {4096, -1, 0},
        {1049088, -5, 0},
        {4096, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fsinfo_megabytes(c.block_size, c.count), c.expected)
            << "block size " << c.block_size << ", count " << c.count;
}

TEST(Fsinfo, QueriesOnRealPaths) {
    int same = -7, free_mb = -7;
    EXPECT_EQ(fsinfo_mbfree("/nonexistent/sxpak", 1, &same, &free_mb), -1);
    EXPECT_EQ(same, -7) << "outputs must stay untouched after a failed query";
    EXPECT_EQ(free_mb, -7);

    // /proc has no blocks at all: 0 free megabytes.
    EXPECT_EQ(fsinfo_mbfree("/proc", 0, &same, &free_mb), 1);
    EXPECT_EQ(free_mb, 0);
    EXPECT_EQ(same, 0);
    EXPECT_EQ(fsinfo_mbfree("/proc", 1, &same, &free_mb), 0);

    EXPECT_EQ(fsinfo_mbfree("/", 0, &same, &free_mb), 1);
    EXPECT_EQ(same, 1);
}

TEST(Fsinfo, FreeMegabytesBeyondFourGigabytes) {
    struct statfs info;
    ASSERT_EQ(statfs("/", &info), 0);
    double expected_mb = static_cast<double>(info.f_bavail) * static_cast<double>(info.f_bsize) / 1048576.0;
    if (expected_mb > INT32_MAX) GTEST_SKIP() << "root filesystem too large for an int figure";
    // Free space moves while the test runs; a wrapped 32-bit product would be far off.
    int free_mb = -1;
    ASSERT_NE(fsinfo_mbfree("/", 0, nullptr, &free_mb), -1);
    EXPECT_NEAR(free_mb, expected_mb, 256.0);
}
