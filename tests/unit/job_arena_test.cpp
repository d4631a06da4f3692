// The ring of the build's job buffers: buffers come back oldest first, and
// a buffer never overlaps one in use.
#include <gtest/gtest.h>

#include <deque>

#include "driver/build/job_arena.h"

using namespace sxpak;

namespace {

struct Taken {
    uint8_t* at;
    size_t bytes, charge;
};

// Takes and gives back by a script: a size takes a buffer (0 when it must
// not fit), -1 gives back the oldest. Checks every buffer in use lies in the
// ring apart from the others.
struct Step {
    long bytes;
    bool fits;
};

void run_script(const char* name, size_t size, std::initializer_list<Step> steps) {
    JobArena arena;
    ASSERT_TRUE(arena_open(arena, size));
    std::deque<Taken> in_use;
    for (const Step& step : steps) {
        if (step.bytes < 0) {
            ASSERT_FALSE(in_use.empty()) << name;
            arena_give_back(arena, in_use.front().charge);
            in_use.pop_front();
            continue;
        }
        size_t charge = 0;
        uint8_t* at = arena_take(arena, static_cast<size_t>(step.bytes), charge);
        EXPECT_EQ(at != nullptr, step.fits) << name << ": " << step.bytes;
        if (at == nullptr) continue;
        EXPECT_GE(at, arena.memory) << name;
        EXPECT_LE(at + step.bytes, arena.memory + size) << name;
        for (const Taken& t : in_use)
            EXPECT_TRUE(at + step.bytes <= t.at || t.at + t.bytes <= at) << name << ": overlap";
        in_use.push_back({at, static_cast<size_t>(step.bytes), charge});
    }
    while (!in_use.empty()) {
        arena_give_back(arena, in_use.front().charge);
        in_use.pop_front();
    }
    EXPECT_EQ(arena.used, 0u) << name;
    arena_close(arena);
}

TEST(JobArena, BuffersInUseNeverOverlapAndComeBackInOrder) {
    run_script("fills exactly, then nothing more", 100, {{40, true}, {60, true}, {1, false}});
    run_script("wraps into the room the oldest left", 100,
               {{40, true}, {40, true}, {-1, 0}, {30, true}, {20, false}, {10, true}, {1, false}});
    run_script("a gap at the end comes back with its buffer", 100,
               {{60, true}, {30, true}, {-1, 0}, {50, true}, {-1, 0}, {-1, 0}, {100, true}});
    run_script("an empty ring starts again at its start", 100,
               {{70, true}, {-1, 0}, {90, true}, {-1, 0}, {100, true}, {-1, 0}});
    run_script("larger than the ring", 100, {{101, false}, {100, true}});
    run_script("ends exactly at the end, then wraps", 100,
               {{50, true}, {50, true}, {-1, 0}, {50, true}, {-1, 0}, {50, true}, {-1, 0}, {-1, 0}, {30, true}});
}

// Two buffers in flight at a time: each new one goes where the oldest was,
// not on through fresh pages.
TEST(JobArena, FewInFlightKeepToTheStart) {
    JobArena arena;
    ASSERT_TRUE(arena_open(arena, 1000));
    std::deque<size_t> charges;
    for (int k = 0; k < 50; k++) {
        size_t charge = 0;
        uint8_t* at = arena_take(arena, 100, charge);
        ASSERT_NE(at, nullptr) << k;
        EXPECT_LT(at - arena.memory, 200) << k;
        charges.push_back(charge);
        if (charges.size() == 2) {
            arena_give_back(arena, charges.front());
            charges.pop_front();
        }
    }
    arena_close(arena);
}

}  // namespace
