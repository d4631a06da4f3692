// CRC-32 speed of sxpak against zlib and libdeflate, in one run.
//
//   crc_bench [seconds per buffer size, default 1]
//
// Every routine checksums the same buffer of random bytes, fed in calls of
// one size (32 KiB is what a window drain feeds while decoding); the best
// pass of each counts, and the passes alternate so that all see the same load.
#include <zlib.h>
#if SXPAK_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "gzstream/crc32.h"

namespace {

using Clock = std::chrono::steady_clock;

// All take and return the complemented CRC, as zlib does.
uint32_t sxpak_dispatch(uint32_t crc, const uint8_t* p, size_t n) {
    return sxpak::crc32_update(crc ^ 0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu;
}
uint32_t sxpak_table(uint32_t crc, const uint8_t* p, size_t n) {
    return sxpak::crc32_update_table(crc ^ 0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu;
}
uint32_t zlib_crc(uint32_t crc, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}
#if SXPAK_HAVE_LIBDEFLATE
uint32_t libdeflate_crc(uint32_t crc, const uint8_t* p, size_t n) { return libdeflate_crc32(crc, p, n); }
#endif

struct Routine {
    const char* name;
    uint32_t (*run)(uint32_t, const uint8_t*, size_t);
};

const Routine routines[] = {
    {"sxpak", sxpak_dispatch},
    {"sxpak table", sxpak_table},
    {"zlib", zlib_crc},
#if SXPAK_HAVE_LIBDEFLATE
    {"libdeflate", libdeflate_crc},
#endif
};
constexpr int routine_count = sizeof routines / sizeof routines[0];

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 1.0;
    // 1 MiB stays in the second-level cache, like the decoder's fresh output.
    std::vector<uint8_t> data(1 << 20);
    std::mt19937 rng(1);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const uint32_t expected = zlib_crc(0, data.data(), data.size());

    printf("CRC-32, GB/s (best pass over 1 MiB), folding %s\n",
           sxpak::crc32_clmul_available() ? "by carry-less multiplication" : "unavailable: table routine");
#if !SXPAK_HAVE_LIBDEFLATE
    printf("libdeflate not found at build time: its column is left out\n");
#endif
    printf("%-10s", "call size");
    for (const Routine& r : routines) printf(" %12s", r.name);
    printf(" %12s %12s\n", "sxpak/zlib", routine_count > 3 ? "sxpak/libdeflate" : "");

    double drain_rates[routine_count] = {};
    for (size_t call : {size_t{4096}, size_t{32768}, size_t{1} << 20}) {
        double best[routine_count] = {};
        auto until = Clock::now() + std::chrono::duration<double>(seconds);
        int passes = 0;
        do {
            for (int k = 0; k < routine_count; ++k) {
                auto t0 = Clock::now();
                uint32_t crc = 0;
                for (int repeat = 0; repeat < 16; ++repeat) {
                    crc = 0;
                    for (size_t done = 0; done < data.size(); done += call)
                        crc = routines[k].run(crc, data.data() + done, call);
                }
                double s = std::chrono::duration<double>(Clock::now() - t0).count();
                if (crc != expected) {
                    fprintf(stderr, "%s: CRC %08x, expected %08x\n", routines[k].name, crc, expected);
                    return 1;
                }
                double rate = 16.0 * static_cast<double>(data.size()) / s / 1e9;
                if (rate > best[k]) best[k] = rate;
            }
            ++passes;
        } while (Clock::now() < until || passes < 3);
        printf("%-10zu", call);
        for (int k = 0; k < routine_count; ++k) printf(" %12.2f", best[k]);
        printf(" %11.2fx", best[0] / best[2]);
        if (routine_count > 3) printf(" %15.2fx", best[0] / best[3]);
        printf("\n");
        if (call == 32768)
            for (int k = 0; k < routine_count; ++k) drain_rates[k] = best[k];
    }
    // The row of docs/PERFORMANCE.md: calls of 32 KiB, as the decoder's window drain makes them.
    printf("\n| CRC-32, calls of 32 KiB | `build/bench/crc_bench` | %.1f GB/s | %.1f GB/s | ", drain_rates[0],
           drain_rates[2]);
    if (routine_count > 3)
        printf("%.1f GB/s | %.2fx | %.2fx |\n", drain_rates[3], drain_rates[0] / drain_rates[2],
               drain_rates[0] / drain_rates[3]);
    else
        printf("– | %.2fx | – |\n", drain_rates[0] / drain_rates[2]);
    return 0;
}
