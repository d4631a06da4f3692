// The one table of compression levels: what each level from 1 to 12 asks of
// the compressors. The options are checked against it once, when they are
// read; below that a level is known to be in the table. To add a level, add
// its row here and widen max_level.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

namespace sxpak {

// The lazy parse's search limits (levels 1 to 9).
struct LazyLimits {
    uint16_t good_len;     // from this previous length on, a quarter of the chain
    uint16_t lazy_limit;   // no search after a match this long
    uint16_t nice_len;     // a match this long ends the search
    uint16_t chain_limit;  // candidates examined per search
};

// The near-optimal parse's effort (levels 10 to 12).
struct OptimalEffort {
    uint16_t tree_depth;    // candidates visited per position
    uint16_t nice_len;      // a match this long is taken without looking further
    uint16_t chunk_passes;  // parses before the blocks are chosen
    uint16_t block_passes;  // parses of each block under its own codes
};

struct Level {
    int number;
    bool optimal;         // the near-optimal parse, else the lazy one
    uint8_t extra_flags;  // the gzip XFL byte: 4 fastest, 2 maximum compression
    LazyLimits lazy;
    OptimalEffort effort;
};

constexpr int min_level = 1;
constexpr int max_level = 12;
constexpr int default_level = 9;

inline constexpr std::array<Level, max_level> level_rows = {{
    {1, false, 4, {4, 4, 8, 4}, {}},
    {2, false, 0, {4, 5, 16, 8}, {}},
    {3, false, 0, {4, 6, 32, 32}, {}},
    {4, false, 0, {4, 4, 16, 16}, {}},
    {5, false, 0, {8, 16, 32, 32}, {}},
    {6, false, 0, {8, 16, 128, 128}, {}},
    {7, false, 0, {8, 32, 128, 256}, {}},
    {8, false, 0, {32, 128, 258, 1024}, {}},
    {9, false, 2, {32, 258, 258, 4096}, {}},
    {10, true, 2, {}, {32, 128, 2, 0}},
    {11, true, 2, {}, {96, 258, 2, 1}},
    {12, true, 2, {}, {256, 258, 2, 2}},
}};

// The near-optimal parse takes the levels from this one on.
constexpr int first_optimal_level = 10;
constexpr int last_optimal_level = max_level;

constexpr bool rows_in_order() {
    for (int n = min_level; n <= max_level; n++) {
        const Level& row = level_rows[static_cast<unsigned>(n - min_level)];
        if (row.number != n || row.optimal != (n >= first_optimal_level)) return false;
    }
    return true;
}
static_assert(rows_in_order());

// The level's row, or null for a number outside the table.
[[nodiscard]] constexpr const Level* level_lookup(int number) {
    return number >= min_level && number <= max_level ? &level_rows[static_cast<unsigned>(number - min_level)]
                                                      : nullptr;
}

// The row of a level already checked against the table.
constexpr const Level& level_at(int number) {
    assert(level_lookup(number) != nullptr);
    return level_rows[static_cast<unsigned>(number - min_level)];
}

}  // namespace sxpak
