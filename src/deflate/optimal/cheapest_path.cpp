#include <algorithm>
#include <array>
#include <cstring>

#include "deflate/optimal/parse.h"

namespace sxpak {



uint32_t log2_16(uint32_t x) {
    if (x <= 1) return 0;
    unsigned top = 31 - static_cast<unsigned>(__builtin_clz(x));
    uint32_t frac = top >= 4 ? (x >> (top - 4)) & 15 : (x << (4 - top)) & 15;
    // log2(1 + f/16) in sixteenths, f = 0..15
    static constexpr uint8_t table[16] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};
    return top * 16 + table[frac];
}

// Costs from a price per symbol (literal/length symbols, then distance
// codes), extra bits added.
namespace {

[[gnu::cold]] void model_from_prices(CostModel& m, const uint32_t* price) {
    for (unsigned b = 0; b < 256; b++) m.literal[b] = price[b];
    for (unsigned l = min_match; l <= max_match; l++) {
        unsigned s = length_symbol(l);
        m.length[l] = price[s] + extra_bits[s] * bit_cost;
    }
    for (unsigned c = 0; c < dist_symbols; c++)
        m.distance[c] = price[lit_symbols + c] + extra_bits[lit_symbols + c] * bit_cost;
}

}  // namespace

// Costs from code lengths; a symbol without a code is priced one bit above
// the longest so that a parse may still take it up.
[[gnu::cold]] void model_from_lengths(CostModel& m, const uint8_t* len) {
    unsigned longest = 1;
    for (unsigned s = 0; s < hist_size; s++) longest = std::max<unsigned>(longest, len[s]);
    std::array<uint32_t, hist_size> price;
    for (unsigned s = 0; s < hist_size; s++) price[s] = (len[s] ? len[s] : longest + 1) * bit_cost;
    model_from_prices(m, price.data());
}

// Costs from counts: each symbol priced by its share, in fractions of a bit,
// and an unused one as if counted once.
[[gnu::cold]] void model_from_counts(CostModel& m, const uint32_t* freq) {
    uint32_t lit_total = 0, dist_total = 0;
    for (unsigned s = 0; s < lit_symbols; s++) lit_total += freq[s];
    for (unsigned s = 0; s < dist_symbols; s++) dist_total += freq[lit_symbols + s];
    // Counts times four, so that an unused symbol sits below every used one.
    const uint32_t lit_log = log2_16(4 * lit_total), dist_log = log2_16(4 * dist_total + 4);
    std::array<uint32_t, hist_size> price;
    for (unsigned s = 0; s < hist_size; s++) {
        uint32_t total = s < lit_symbols ? lit_log : dist_log;
        uint32_t share = log2_16(freq[s] != 0 ? 4 * freq[s] : 4);
        price[s] = std::clamp<uint32_t>(total - std::min(share, total), bit_cost, max_code_bits * bit_cost);
    }
    model_from_prices(m, price.data());
}

// The first model: literals priced by their frequency in the chunk, lengths
// and distances by their extra bits and a flat guess at their codes.
[[gnu::cold]] void model_first(CostModel& m, const uint8_t* d, size_t from, size_t to) {
    std::array<uint32_t, 256> count{};
    for (size_t i = from; i < to; i++) count[d[i]]++;
    uint32_t total = log2_16(static_cast<uint32_t>(to - from));
    std::array<uint32_t, hist_size> price;
    for (unsigned b = 0; b < 256; b++)
        price[b] = std::clamp<uint32_t>(total - (count[b] ? log2_16(count[b]) : 0), 2 * bit_cost, 14 * bit_cost);
    for (unsigned s = 256; s < hist_size; s++) price[s] = 5 * bit_cost;
    model_from_prices(m, price.data());
}

namespace {

// Four costs at once: the vector extension compiles to SSE2 and NEON alike.
typedef int32_t cost4 __attribute__((vector_size(16)));

inline cost4 load4(const uint32_t* p) {
    cost4 v;
    memcpy(&v, p, sizeof v);
    return v;
}

// A choice of length l at cost c is weighed as one key, (c - base +
// key_bias) << 9 | l, so that the least key is the least cost and of equal
// costs the shortest length. base is the cost at one of the lengths weighed:
// costs at positions less than 258 apart differ by less than 2^17 (the
// cheapest path from the nearer one meets a position within 258 of the
// other, and the way there is at most 257 literals of at most 16 bits), so a
// key stays below 2^31.
constexpr int32_t key_bias = 1 << 21;

// The least key of after[l] + length[l] for l in [lo, hi] (hi - lo at least
// 3). The last group of four overlaps the one before.
inline int32_t least_key(const uint32_t* after, const uint32_t* length, unsigned lo, unsigned hi, int32_t offset) {
    const cost4 lane = {0, 1, 2, 3};
    auto keys = [&](unsigned l) {
        return ((load4(after + l) + load4(length + l) + offset) << 9) | (lane + static_cast<int32_t>(l));
    };
    cost4 least = keys(lo);
    for (unsigned l = lo + 4; l + 3 <= hi; l += 4) {
        cost4 k = keys(l);
        least = k < least ? k : least;
    }
    cost4 k = keys(hi - 3);
    least = k < least ? k : least;
    cost4 swapped = __builtin_shufflevector(least, least, 2, 3, 0, 1);
    least = swapped < least ? swapped : least;
    swapped = __builtin_shufflevector(least, least, 1, 0, 3, 2);
    least = swapped < least ? swapped : least;
    return least[0];
}

}  // namespace

void cut_matches(Optimizer& z, size_t chunk, size_t from, size_t end) {
    const uint32_t* first = z.first_match - chunk;
    for (size_t i = end - std::min<size_t>(end - from, max_match); i < end; i++) {
        const uint32_t room = static_cast<uint32_t>(end - i);
        for (uint32_t k = first[i]; k < first[i + 1]; k++)
            if (listed_length(z.matches[k]) > room) z.matches[k] = (z.matches[k] & 0xFFFFF) | room << 20;
    }
}

template <bool longest_only>
void cheapest_path(Optimizer& z, const CostModel& m, const Stretch& s) {
    const uint8_t* const d = s.d;
    const size_t chunk = s.chunk, from = s.from, to = s.to;
    uint32_t* cost = z.cost - chunk;
    uint32_t* choice = z.choice - chunk;
    const uint32_t* first = z.first_match - chunk;
    const uint32_t* length = m.length.data();
    uint32_t next = 0;  // cost[i + 1], kept out of memory
    cost[to] = 0;
    for (size_t i = to; i-- > from;) {
        // Each length is weighed once, so of equal costs the choice with
        // the shortest length is the first one met. Cost and choice are one
        // key, and the least key is taken without a branch: which choice
        // wins is as good as random.
        uint64_t best = choice_key(next + m.literal[d[i]], pack(1, 0));
        unsigned shorter = min_match - 1;
        const uint32_t* after = cost + i;
        for (uint32_t k = first[i], kend = first[i + 1]; k < kend; k++) {
            const uint32_t listed = z.matches[k];
            // Lengths in (shorter, longest]: none for a match cut to the
            // length of the one before.
            const unsigned longest = listed_length(listed);
            const uint32_t distance = listed_distance(listed);
            uint32_t dcost = m.distance[listed_code(listed)];
            unsigned lo = shorter + 1;
            shorter = longest;
            if constexpr (longest_only) {
                if (longest >= lo)
                    best = std::min(best, choice_key(after[longest] + length[longest] + dcost, pack(longest, distance)));
            } else if (longest >= lo + 3) {
                // Keyed from the match's own shortest length rather than from
                // the last position's result, so that the keys are made while
                // that is still being found.
                const uint32_t base = after[lo];
                int32_t key = least_key(after, length, lo, longest, key_bias - static_cast<int32_t>(base));
                uint32_t c = static_cast<uint32_t>(key >> 9) - key_bias + base + dcost;
                best = std::min(best, choice_key(c, pack(static_cast<unsigned>(key & 511), distance)));
            } else {
                for (unsigned l = lo; l <= longest; l++)
                    best = std::min(best, choice_key(after[l] + length[l] + dcost, pack(l, distance)));
            }
        }
        next = static_cast<uint32_t>(best >> 32);
        cost[i] = next;
        choice[i] = static_cast<uint32_t>(best);
    }
}

template void cheapest_path<false>(Optimizer& z, const CostModel& m, const Stretch& s);
template void cheapest_path<true>(Optimizer& z, const CostModel& m, const Stretch& s);

}  // namespace sxpak
