#include "deflate/optimal/optimal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "deflate/format/code_lookup.h"
#include "deflate/format/huffman.h"

namespace sxpak {

namespace {

// Slot p & tree_mask holds position p's children; a slot is reused after
// 32,768 positions, so a candidate must be nearer than that.
constexpr unsigned tree_slots = 32768;
constexpr unsigned tree_mask = tree_slots - 1;
constexpr uint32_t farthest = tree_slots - 1;
constexpr unsigned hash4_bits = 16;
// Each 3-byte bucket keeps only its latest position, so the table is large
// enough that another string rarely holds it: on machine code a table of
// 2^15 lost one length-3 match in five and 0.2% of size, 2^19 0.05% less
// than 2^17. An entry holds the position's low 16 bits: an entry older than
// that reads as a nearer position, whose bytes then differ (had they been
// the same, that position would have taken the entry since).
constexpr unsigned hash3_bits = 19;

// Chunk: the positions whose matches are listed at once and parsed together.
// The match list has room for four per position on average; a chunk ends
// early when a position might not fit.
constexpr size_t match_capacity = size_t{4} * optimal_span;
constexpr unsigned unit_size = 4096;  // block boundaries fall between units
constexpr unsigned max_units = optimal_span / unit_size;
// Longer blocks were never cheaper by more than a few bytes in a file, and
// the chooser's time grows with the longest block it weighs.
constexpr unsigned max_block_units = 128;
constexpr unsigned hist_size = lit_symbols + dist_symbols;
// The stream reads this far past a span to know whether it is the last.
constexpr size_t read_ahead = 65536;
constexpr size_t input_capacity = optimal_history + optimal_span + read_ahead;

// Costs are in sixteenths of a bit.
constexpr uint32_t bit_cost = 16;

constexpr uint32_t pack(unsigned length, uint32_t distance) { return length << 16 | distance; }
constexpr unsigned length_of(uint32_t c) { return c >> 16; }
constexpr unsigned distance_of(uint32_t c) { return c & 0xFFFF; }
constexpr uint64_t choice_key(uint32_t cost, uint32_t choice) { return uint64_t{cost} << 32 | choice; }

// A listed match also carries its distance code, which every parse needs.
constexpr unsigned listed_length(uint32_t m) { return m >> 20; }
constexpr unsigned listed_code(uint32_t m) { return (m >> 15) & 31; }
constexpr unsigned listed_distance(uint32_t m) { return m & 0x7FFF; }
inline uint32_t match_entry(unsigned length, uint32_t distance) {
    return length << 20 | dist_code(distance - 1) << 15 | distance;
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline uint32_t hash4(const uint8_t* p) { return (load32(p) * 0x9E3779B1u) >> (32 - hash4_bits); }
inline uint32_t hash3(const uint8_t* p) { return ((load32(p) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - hash3_bits); }

// Equal bytes of a and b from offset len on, up to limit.
inline unsigned extend(const uint8_t* a, const uint8_t* b, unsigned len, unsigned limit) {
    while (len + 8 <= limit) {
        uint64_t x, y;
        memcpy(&x, a + len, 8);
        memcpy(&y, b + len, 8);
        if (x != y) return len + (static_cast<unsigned>(__builtin_ctzll(x ^ y)) >> 3);
        len += 8;
    }
    while (len < limit && a[len] == b[len]) len++;
    return len;
}

// Inserts position p into the tree, whose strings are ordered by their bytes
// up to the end of the data, and when listing (most positions; not those
// inside a long match) lists in found the matches met on the way down: each
// longer than the one before, at the distance of the nearest candidate met
// with it. The path visits the stored strings nearest to p in that order, so
// the longest matches are among them. Returns the number listed.
template <bool listing>
unsigned tree_step(Optimizer& z, const uint8_t* d, uint32_t p, uint32_t end, uint32_t* found) {
    unsigned limit = end - p < max_match ? end - p : max_match;
    if (limit < 4) return 0;
    unsigned n = 0;
    unsigned best = 2;
    uint32_t h3 = hash3(d + p);
    uint32_t back3 = static_cast<uint16_t>(p - z.heads3[h3]);
    uint32_t c3 = back3 != 0 && back3 < p ? p - back3 : 0;
    z.heads3[h3] = static_cast<uint16_t>(p);
    if (listing && c3 != 0 && p - c3 <= farthest && memcmp(d + c3, d + p, 3) == 0) {
        best = 3;
        found[n++] = match_entry(3, p - c3);
    }
    uint32_t h4 = hash4(d + p);
    uint32_t c = z.heads4[h4];
    z.heads4[h4] = p;
    if (limit > 4) {
        // The next position's heads, fetched while this one walks its tree.
        __builtin_prefetch(&z.heads4[hash4(d + p + 1)]);
        __builtin_prefetch(&z.heads3[hash3(d + p + 1)]);
    }
    uint32_t* smaller = &z.tree[2 * (p & tree_mask)];
    uint32_t* larger = smaller + 1;
    unsigned smaller_len = 0, larger_len = 0;
    unsigned depth = z.tree_depth;
    // Below nearest lie position 0, which means none, and the positions
    // too far back.
    const uint32_t nearest = p > farthest ? p - farthest : 1;
    const unsigned stop = limit < z.nice_len ? limit : z.nice_len;
    for (;;) {
        if (c < nearest || depth-- == 0) {
            *smaller = *larger = 0;
            return n;
        }
        uint32_t* node = &z.tree[2 * (c & tree_mask)];
        unsigned len = extend(d + c, d + p, smaller_len < larger_len ? smaller_len : larger_len, limit);
        if (listing && len > best) {
            best = len;
            found[n++] = match_entry(len, p - c);
        }
        if (len >= stop) {
            // c's string equals p's as far as the tree looks: p takes its place.
            *smaller = node[0];
            *larger = node[1];
            return n;
        }
        if (d[c + len] < d[p + len]) {
            *smaller = c;
            smaller = &node[1];
            smaller_len = len;
            c = node[1];
        } else {
            *larger = c;
            larger = &node[0];
            larger_len = len;
            c = node[0];
        }
    }
}

// ---- Code lengths -------------------------------------------------------

// Length-limited Huffman code lengths for freq[0, count): a Huffman tree,
// its leaves clamped to limit, then the histogram repaired into a complete
// code (each step moves a leaf one level down, giving it a sibling taken
// from the deepest level) and the lengths dealt out again, shortest to the
// most frequent. At least two symbols get a length, so every code is
// complete.
[[gnu::cold]] void code_lengths(const uint32_t* freq, unsigned count, unsigned limit, uint8_t* len) {
    std::array<uint32_t, lit_symbols> order;
    std::array<uint32_t, 2 * lit_symbols> weight;
    std::array<uint16_t, 2 * lit_symbols> parent;
    std::array<uint8_t, 2 * lit_symbols> depth;
    unsigned used = 0;
    for (unsigned s = 0; s < count; s++) {
        len[s] = 0;
        if (freq[s] != 0) order[used++] = s;
    }
    for (unsigned s = 0; used < 2; s++)
        if (freq[s] == 0) order[used++] = s;
    auto w = [&](uint32_t s) { return freq[s] != 0 ? freq[s] : 1u; };
    // By weight, then symbol (insertion: a few hundred symbols at most).
    for (unsigned k = 1; k < used; k++) {
        uint32_t s = order[k];
        unsigned j = k;
        for (; j > 0 && w(order[j - 1]) > w(s); j--) order[j] = order[j - 1];
        order[j] = s;
    }
    // Leaves are nodes 0..used-1 in order; internal nodes follow as made.
    for (unsigned k = 0; k < used; k++) weight[k] = w(order[k]);
    unsigned leaf = 0, inner = used, made = used;
    auto take = [&]() {
        if (leaf < used && (inner == made || weight[leaf] <= weight[inner])) return leaf++;
        return inner++;
    };
    while (made < 2 * used - 1) {
        unsigned a = take(), b = take();
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<uint16_t>(made);
        made++;
    }
    depth[made - 1] = 0;
    std::array<unsigned, 32> hist{};
    for (unsigned k = made - 1; k-- > 0;) {
        depth[k] = static_cast<uint8_t>(depth[parent[k]] + 1);
        if (k < used) hist[depth[k] < limit ? depth[k] : limit]++;
    }
    uint64_t kraft = 0;
    for (unsigned b = 1; b <= limit; b++) kraft += static_cast<uint64_t>(hist[b]) << (limit - b);
    for (; kraft > (uint64_t{1} << limit); kraft--) {
        unsigned b = limit - 1;
        while (hist[b] == 0) b--;
        hist[b]--;
        hist[b + 1] += 2;
        hist[limit]--;
    }
    unsigned k = 0;
    for (unsigned b = limit; b >= 1; b--)
        for (unsigned j = 0; j < hist[b]; j++) len[order[k++]] = static_cast<uint8_t>(b);
}

// Canonical codewords, bit-reversed for sending least significant bit first.
[[gnu::cold]] void code_words(const uint8_t* len, unsigned count, uint16_t* word) {
    std::array<uint16_t, 17> per_len{}, next{};
    for (unsigned s = 0; s < count; s++) per_len[len[s]]++;
    per_len[0] = 0;
    uint16_t code = 0;
    for (unsigned b = 1; b <= 16; b++) {
        code = static_cast<uint16_t>((code + per_len[b - 1]) << 1);
        next[b] = code;
    }
    for (unsigned s = 0; s < count; s++) {
        if (len[s] == 0) continue;
        unsigned c = next[len[s]]++, r = 0;
        for (unsigned b = 0; b < len[s]; b++) r |= ((c >> b) & 1) << (len[s] - 1 - b);
        word[s] = static_cast<uint16_t>(r);
    }
}

// ---- Block plan ---------------------------------------------------------

// A block's counts and, once planned, its codes and header.
struct Plan {
    std::array<uint32_t, hist_size> freq;  // literal/length symbols, then distance codes
    std::array<uint8_t, hist_size> len;
    std::array<uint16_t, hist_size> word;
    unsigned lit_count, dist_count, clen_count;
    std::array<uint8_t, clen_symbols> clen_len;
    std::array<uint16_t, clen_symbols> clen_word;
    std::array<uint16_t, hist_size> runs;  // symbol | extra value << 5
    unsigned run_count;
    uint64_t dynamic_bits;  // header and symbols, without the 3 type bits
    uint64_t fixed_bits;
};

constexpr std::array<uint8_t, hist_size> make_fixed_lengths() {
    std::array<uint8_t, hist_size> l{};
    for (unsigned s = 0; s < lit_symbols; s++) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (unsigned s = 0; s < dist_symbols; s++) l[lit_symbols + s] = 5;
    return l;
}
constexpr std::array<uint8_t, hist_size> fixed_lengths = make_fixed_lengths();

constexpr std::array<uint8_t, hist_size> make_extra_bits() {
    std::array<uint8_t, hist_size> e{};
    for (unsigned c = 0; c < 29; c++) e[257 + c] = len_extra_bits[c];
    for (unsigned c = 0; c < dist_symbols; c++) e[lit_symbols + c] = dist_extra_bits[c];
    return e;
}
constexpr std::array<uint8_t, hist_size> extra_bits = make_extra_bits();

inline unsigned length_symbol(unsigned length) { return 257 + code_lookup.len_symbol_of[length - 3]; }
inline unsigned distance_symbol(unsigned distance) { return dist_code(distance - 1); }

// The code lengths as one sequence of run symbols (16: repeat the previous
// length, 17 and 18: runs of zeros), then the code that sends them.
[[gnu::cold]] void plan_header(Plan& p) {
    std::array<uint8_t, hist_size> seq;
    unsigned n = 0;
    for (unsigned s = 0; s < p.lit_count; s++) seq[n++] = p.len[s];
    for (unsigned s = 0; s < p.dist_count; s++) seq[n++] = p.len[lit_symbols + s];
    std::array<uint32_t, clen_symbols> cfreq{};
    p.run_count = 0;
    auto add = [&](unsigned sym, unsigned extra) {
        cfreq[sym]++;
        p.runs[p.run_count++] = static_cast<uint16_t>(sym | extra << 5);
    };
    for (unsigned i = 0; i < n;) {
        unsigned v = seq[i], run = 1;
        while (i + run < n && seq[i + run] == v) run++;
        unsigned left = run;
        if (v == 0) {
            while (left >= 11) {
                unsigned r = left < 138 ? left : 138;
                add(18, r - 11);
                left -= r;
            }
            if (left >= 3) {
                add(17, left - 3);
                left = 0;
            }
        } else if (left >= 4) {
            add(v, 0);
            left--;
            while (left >= 3) {
                unsigned r = left < 6 ? left : 6;
                add(16, r - 3);
                left -= r;
            }
        }
        for (; left > 0; left--) add(v, 0);
        i += run;
    }
    code_lengths(cfreq.data(), clen_symbols, max_clen_bits, p.clen_len.data());
    code_words(p.clen_len.data(), clen_symbols, p.clen_word.data());
    p.clen_count = 19;
    while (p.clen_count > 4 && p.clen_len[clen_order[p.clen_count - 1]] == 0) p.clen_count--;
    uint64_t bits = 5 + 5 + 4 + 3 * p.clen_count;
    for (unsigned s = 0; s < clen_symbols; s++) bits += uint64_t{cfreq[s]} * (p.clen_len[s] + clen_extra_bits[s]);
    p.dynamic_bits += bits;
}

// Codes, header and the two costs of the counts in p.freq.
[[gnu::cold]] void plan_block(Plan& p) {
    code_lengths(p.freq.data(), lit_symbols, max_code_bits, p.len.data());
    code_lengths(p.freq.data() + lit_symbols, dist_symbols, max_code_bits, p.len.data() + lit_symbols);
    p.lit_count = lit_symbols;
    while (p.lit_count > 257 && p.len[p.lit_count - 1] == 0) p.lit_count--;
    p.dist_count = dist_symbols;
    while (p.dist_count > 1 && p.len[lit_symbols + p.dist_count - 1] == 0) p.dist_count--;
    p.dynamic_bits = p.fixed_bits = 0;
    for (unsigned s = 0; s < hist_size; s++) {
        uint64_t f = p.freq[s];
        p.dynamic_bits += f * (p.len[s] + extra_bits[s]);
        p.fixed_bits += f * (fixed_lengths[s] + extra_bits[s]);
    }
    plan_header(p);
}

// ---- Output -------------------------------------------------------------

inline void put_bits(Optimizer& z, uint32_t value, unsigned count) {
    z.acc |= static_cast<uint64_t>(value) << z.fill;
    z.fill += count;
    if (z.fill >= 32) {
        uint32_t low = static_cast<uint32_t>(z.acc);
        for (int k = 0; k < 4; k++) z.out[z.out_len++] = static_cast<uint8_t>(low >> (8 * k));
        z.acc >>= 32;
        z.fill -= 32;
    }
}

[[gnu::cold]] void align_bits(Optimizer& z) {
    while (z.fill >= 8) {
        z.out[z.out_len++] = static_cast<uint8_t>(z.acc);
        z.acc >>= 8;
        z.fill -= 8;
    }
    if (z.fill > 0) {
        z.out[z.out_len++] = static_cast<uint8_t>(z.acc);
        z.acc = 0;
        z.fill = 0;
    }
}

// Bits of the data as stored blocks, after first_pad bits that bring the
// first header to a byte's end.
uint64_t stored_bits(size_t length, unsigned first_pad) {
    uint64_t pieces = length == 0 ? 1 : (length + 65534) / 65535;
    return 3 + first_pad + (pieces - 1) * 8 + pieces * 32 + uint64_t{8} * length;
}

[[gnu::cold]] void emit_stored(Optimizer& z, const uint8_t* data, size_t length, bool last) {
    do {
        unsigned piece = length < 65535 ? static_cast<unsigned>(length) : 65535;
        length -= piece;
        put_bits(z, last && length == 0 ? 1 : 0, 3);
        align_bits(z);
        put_bits(z, piece | (piece ^ 0xFFFFu) << 16, 32);
        align_bits(z);
        memcpy(z.out + z.out_len, data, piece);
        z.out_len += piece;
        data += piece;
    } while (length > 0);
}

[[gnu::cold]] void emit_symbols(Optimizer& z, const uint8_t* d, const uint32_t* ch, size_t from, size_t to, const uint8_t* len,
                  const uint16_t* word) {
    for (size_t i = from; i < to;) {
        unsigned l = length_of(ch[i - from]);
        if (l == 1) {
            put_bits(z, word[d[i]], len[d[i]]);
        } else {
            unsigned ls = length_symbol(l), dist = distance_of(ch[i - from]);
            unsigned ds = distance_symbol(dist);
            put_bits(z, word[ls], len[ls]);
            if (extra_bits[ls]) put_bits(z, code_lookup.len_extra_of[l - 3], extra_bits[ls]);
            put_bits(z, word[lit_symbols + ds], len[lit_symbols + ds]);
            if (extra_bits[lit_symbols + ds])
                put_bits(z, dist - 1 - code_lookup.dist_base[ds], extra_bits[lit_symbols + ds]);
        }
        i += l;
    }
    put_bits(z, word[end_of_block], len[end_of_block]);
}

// ---- Parse --------------------------------------------------------------

struct CostModel {
    std::array<uint32_t, 256> literal;
    std::array<uint32_t, max_match + 1> length;  // by match length
    std::array<uint32_t, dist_symbols> distance;  // by distance code, extra bits included
};

// log2 in sixteenths of a bit, for counts below 2^24.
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
[[gnu::cold]] void model_from_prices(CostModel& m, const uint32_t* price) {
    for (unsigned b = 0; b < 256; b++) m.literal[b] = price[b];
    for (unsigned l = min_match; l <= max_match; l++) {
        unsigned s = length_symbol(l);
        m.length[l] = price[s] + extra_bits[s] * bit_cost;
    }
    for (unsigned c = 0; c < dist_symbols; c++)
        m.distance[c] = price[lit_symbols + c] + extra_bits[lit_symbols + c] * bit_cost;
}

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

// Cuts the matches listed for the positions before end to end there, for
// the parses that stop at end; the later parses stop there too.
void cut_matches(Optimizer& z, size_t chunk, size_t from, size_t end) {
    const uint32_t* first = z.first_match - chunk;
    for (size_t i = end - std::min<size_t>(end - from, max_match); i < end; i++) {
        const uint32_t room = static_cast<uint32_t>(end - i);
        for (uint32_t k = first[i]; k < first[i + 1]; k++)
            if (listed_length(z.matches[k]) > room) z.matches[k] = (z.matches[k] & 0xFFFFF) | room << 20;
    }
}

// Cheapest path from each position of [from, to) to to, the matches cut to
// end by to; z.choice and z.cost are indexed from the chunk's start. Of
// equal costs a literal is taken before a match, a nearer match before a
// farther one and a shorter length before a longer. With longest_only, a
// match is weighed at its full length alone: enough for a parse that only
// gathers counts for the next one, at a fraction of the time.
template <bool longest_only>
void cheapest_path(Optimizer& z, const CostModel& m, const uint8_t* d, size_t chunk, size_t from, size_t to) {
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

// Adds the symbols of the path from `from` to p.freq (which it clears).
[[gnu::cold]] void count_path(Plan& p, const uint8_t* d, const uint32_t* ch, size_t from, size_t to) {
    p.freq.fill(0);
    p.freq[end_of_block] = 1;
    for (size_t i = from; i < to;) {
        unsigned l = length_of(ch[i - from]);
        if (l == 1) {
            p.freq[d[i]]++;
        } else {
            p.freq[length_symbol(l)]++;
            p.freq[lit_symbols + distance_symbol(distance_of(ch[i - from]))]++;
        }
        i += l;
    }
}

// Block ends for the chunk's parse in z.choice: the split of its units that
// is cheapest by estimate. Writes the block ends (chunk offsets) to ends.
unsigned choose_blocks(Optimizer& z, const uint8_t* d, size_t chunk, size_t length, uint32_t* ends) {
    unsigned units = static_cast<unsigned>((length + unit_size - 1) / unit_size);
    // Counts per unit, each symbol in the unit where it starts.
    memset(z.unit_hist, 0, sizeof(uint32_t) * hist_size * units);
    std::array<uint32_t, max_units + 1> unit_end{};
    for (size_t i = 0; i < length;) {
        unsigned u = static_cast<unsigned>(i / unit_size);
        uint32_t* h = z.unit_hist + size_t{u} * hist_size;
        unsigned l = length_of(z.choice[i]);
        if (l == 1) {
            h[d[chunk + i]]++;
        } else {
            h[length_symbol(l)]++;
            h[lit_symbols + distance_symbol(distance_of(z.choice[i]))]++;
        }
        i += l;
        unit_end[u] = static_cast<uint32_t>(i);
    }
    // Units covered by a symbol started in an earlier unit end where it does.
    for (unsigned u = 1; u < units; u++) unit_end[u] = std::max(unit_end[u], unit_end[u - 1]);
    // Each unit's counts in place as a list of symbol << 16 | count (a unit
    // has fewer than 2^16 symbols), so that adding a unit touches only the
    // symbols it uses.
    struct Counts {
        uint16_t used;
        uint32_t lit, dist, extra;
    };
    std::array<Counts, max_units> counts{};
    for (unsigned u = 0; u < units; u++) {
        uint32_t* h = z.unit_hist + size_t{u} * hist_size;
        Counts& c = counts[u];
        unsigned n = 0;
        for (unsigned s = 0; s < hist_size; s++) {
            if (h[s] == 0) continue;
            (s < lit_symbols ? c.lit : c.dist) += h[s];
            c.extra += h[s] * extra_bits[s];
            h[n++] = s << 16 | h[s];
        }
        c.used = static_cast<uint16_t>(n);
    }
    std::array<uint64_t, max_units + 1> best{};
    std::array<uint16_t, max_units + 1> from{};
    std::array<uint32_t, hist_size> acc;
    std::array<uint64_t, hist_size> acc_term;  // acc[s] * log2_16(acc[s])
    for (unsigned b = 1; b <= units; b++) {
        // A block's estimated bits: the entropy of its counts, the extra
        // bits, and a header guess per symbol in use; the terms are kept up
        // to date as units are added.
        acc.fill(0);
        acc_term.fill(0);
        acc[end_of_block] = 1;
        uint64_t total_lit = 1, total_dist = 0, sum = 0, extra = 0;
        unsigned used = 1;
        best[b] = UINT64_MAX;
        for (unsigned a = b; a-- > 0 && b - a <= max_block_units;) {
            const uint32_t* h = z.unit_hist + size_t{a} * hist_size;
            const Counts& c = counts[a];
            for (unsigned k = 0; k < c.used; k++) {
                unsigned s = h[k] >> 16;
                uint32_t was = acc[s], now = was + (h[k] & 0xFFFF);
                uint64_t term = now < xlogx_size ? z.xlogx[now] : uint64_t{now} * log2_16(now);
                acc[s] = now;
                used += was == 0;
                sum += term - acc_term[s];
                acc_term[s] = term;
            }
            total_lit += c.lit;
            total_dist += c.dist;
            extra += c.extra;
            uint64_t bits16 = total_lit * log2_16(static_cast<uint32_t>(total_lit)) +
                              (total_dist ? total_dist * log2_16(static_cast<uint32_t>(total_dist)) : 0) - sum;
            uint64_t cost = best[a] + static_cast<uint32_t>(bits16 / bit_cost + extra + 40 + 4 * used);
            if (cost < best[b]) {
                best[b] = cost;
                from[b] = static_cast<uint16_t>(a);
            }
        }
    }
    unsigned count = 0;
    std::array<uint32_t, max_units> rev;
    for (unsigned b = units; b > 0; b = from[b]) rev[count++] = b == units ? static_cast<uint32_t>(length) : unit_end[b - 1];
    unsigned n = 0;
    for (unsigned k = count; k-- > 0;)
        if (n == 0 || rev[k] > ends[n - 1]) ends[n++] = rev[k];
    return n;
}

// Parses the block [from, to) under its own codes a few times, keeping the
// cheapest parse in z.best_choice, and emits it.
[[gnu::cold]] void finish_block(Optimizer& z, Plan& plan, const uint8_t* d, size_t chunk, size_t from, size_t to, bool last) {
    CostModel model;
    uint32_t* best = z.best_choice;
    size_t n = to - from;
    const uint32_t* current = z.choice + (from - chunk);
    memcpy(best, current, n * sizeof(uint32_t));
    count_path(plan, d, best, from, to);
    plan_block(plan);
    uint64_t best_bits = std::min(plan.dynamic_bits, plan.fixed_bits);
    for (unsigned pass = 0; pass < z.block_passes; pass++) {
        // Priced by shares first, which lets the parse move between nearly
        // equal choices that whole-bit lengths would tie or keep apart
        // (0.05% to 0.2% smaller); then by the lengths it will be sent with.
        if (pass == 0)
            model_from_counts(model, plan.freq.data());
        else
            model_from_lengths(model, plan.len.data());
        cheapest_path<false>(z, model, d, chunk, from, to);
        Plan trial;
        count_path(trial, d, current, from, to);
        plan_block(trial);
        uint64_t bits = std::min(trial.dynamic_bits, trial.fixed_bits);
        if (bits >= best_bits) break;
        // A pass that gained less than 0.2% leaves next to nothing for the
        // one after it.
        bool settled = (best_bits - bits) * 500 < best_bits;
        best_bits = bits;
        plan = trial;
        memcpy(best, current, n * sizeof(uint32_t));
        if (settled) break;
    }
    // Whether the block is stored depends on the bit position only when it
    // is stored at the least padding.
    if (stored_bits(n, 0) <= best_bits + 3) z.position_matters = true;
    uint64_t stored = stored_bits(n, (8 - (z.fill + 3) % 8) % 8);
    if (stored <= best_bits + 3) {
        emit_stored(z, d + from, n, last);
    } else if (plan.fixed_bits <= plan.dynamic_bits) {
        put_bits(z, last ? 3 : 2, 3);
        // The fixed literal/length code has 288 symbols; the last two count
        // in the canonical order though never sent.
        std::array<uint8_t, 288> lit_lengths;
        std::copy_n(fixed_lengths.begin(), lit_symbols, lit_lengths.begin());
        lit_lengths[286] = lit_lengths[287] = 8;
        std::array<uint16_t, 288 + dist_symbols> fixed_words;
        code_words(lit_lengths.data(), 288, fixed_words.data());
        code_words(fixed_lengths.data() + lit_symbols, dist_symbols, fixed_words.data() + lit_symbols);
        emit_symbols(z, d, best, from, to, fixed_lengths.data(), fixed_words.data());
    } else {
        put_bits(z, last ? 5 : 4, 3);
        code_words(plan.len.data(), lit_symbols, plan.word.data());
        code_words(plan.len.data() + lit_symbols, dist_symbols, plan.word.data() + lit_symbols);
        put_bits(z, plan.lit_count - 257, 5);
        put_bits(z, plan.dist_count - 1, 5);
        put_bits(z, plan.clen_count - 4, 4);
        for (unsigned r = 0; r < plan.clen_count; r++) put_bits(z, plan.clen_len[clen_order[r]], 3);
        for (unsigned r = 0; r < plan.run_count; r++) {
            unsigned sym = plan.runs[r] & 31, extra = plan.runs[r] >> 5;
            put_bits(z, plan.clen_word[sym], plan.clen_len[sym]);
            if (clen_extra_bits[sym]) put_bits(z, extra, clen_extra_bits[sym]);
        }
        emit_symbols(z, d, best, from, to, plan.len.data(), plan.word.data());
    }
}

// Parses and emits the chunk [chunk, chunk + length) whose matches are listed.
[[gnu::cold]] void compress_chunk(Optimizer& z, const uint8_t* d, size_t chunk, size_t length, bool last) {
    CostModel model;
    Plan plan;
    model_first(model, d, chunk, chunk + length);
    cut_matches(z, chunk, chunk, chunk + length);
    for (unsigned pass = 0; pass < z.chunk_passes; pass++) {
        if (pass > 0) {
            count_path(plan, d, z.choice, chunk, chunk + length);
            plan_block(plan);
            model_from_lengths(model, plan.len.data());
        }
        // The first parse, under a guessed model, only gives the counts of
        // the next (weighing every length there changed the size by 0.01%).
        if (pass == 0 && z.chunk_passes > 1)
            cheapest_path<true>(z, model, d, chunk, chunk, chunk + length);
        else
            cheapest_path<false>(z, model, d, chunk, chunk, chunk + length);
    }
    std::array<uint32_t, max_units + 1> ends;
    unsigned blocks = length == 0 ? 0 : choose_blocks(z, d, chunk, length, ends.data());
    size_t start = 0;
    for (unsigned b = 0; b < blocks; b++) {
        cut_matches(z, chunk, chunk + start, chunk + ends[b]);
        finish_block(z, plan, d, chunk, chunk + start, chunk + ends[b], last && b + 1 == blocks);
        start = ends[b];
    }
    if (blocks == 0 && last) {
        plan.freq.fill(0);
        plan.freq[end_of_block] = 1;
        finish_block(z, plan, d, chunk, chunk, chunk, true);
    }
}

struct LevelRow {
    uint16_t depth, nice, chunk_passes, block_passes;
};
constexpr std::array<LevelRow, 3> optimal_levels = {{
    {32, 128, 2, 0},
    {96, 258, 2, 1},
    {256, 258, 2, 2},
}};

}  // namespace

size_t optimal_memory() {
    return sizeof(uint16_t) * (1u << hash3_bits) +
           sizeof(uint32_t) * (xlogx_size + 2 * tree_slots + (1u << hash4_bits) + match_capacity +
                               4 * (size_t{optimal_span} + 1) + size_t{hist_size} * max_units) +
           optimal_out_capacity + input_capacity;
}

bool optimal_open(Optimizer& z, int level) {
    z = Optimizer{};
    if (level < first_optimal_level || level > last_optimal_level) return false;
    const LevelRow& row = optimal_levels[level - first_optimal_level];
    z.level = level;
    z.tree_depth = row.depth;
    z.nice_len = row.nice;
    z.chunk_passes = row.chunk_passes;
    z.block_passes = row.block_passes;
    // One allocation, cut in the order optimal_memory counts it.
    z.memory = malloc(optimal_memory());
    if (!z.memory) return false;
    auto* next = static_cast<uint8_t*>(z.memory);
    auto take = [&next](auto*& array, size_t count) {
        array = reinterpret_cast<std::remove_reference_t<decltype(array)>>(next);
        next += count * sizeof *array;
    };
    take(z.xlogx, xlogx_size);
    take(z.tree, 2 * tree_slots);
    take(z.heads4, 1u << hash4_bits);
    take(z.heads3, 1u << hash3_bits);
    take(z.matches, match_capacity);
    take(z.first_match, optimal_span + 1);
    take(z.cost, optimal_span + 1);
    take(z.choice, optimal_span + 1);
    take(z.best_choice, optimal_span + 1);
    take(z.unit_hist, size_t{hist_size} * max_units);
    take(z.out, optimal_out_capacity);
    take(z.input, input_capacity);
    for (uint32_t n = 0; n < xlogx_size; n++) z.xlogx[n] = n * log2_16(n);
    return true;
}

void optimal_close(Optimizer& z) {
    free(z.memory);
    z = Optimizer{};
}

void optimal_compress_span(Optimizer& z, const uint8_t* data, size_t history, size_t length, bool last) {
    z.position_matters = false;
    // Nothing of an earlier span is reachable: every path starts at a head.
    memset(z.heads4, 0, sizeof(uint32_t) << hash4_bits);
    memset(z.heads3, 0, sizeof(uint16_t) << hash3_bits);
    const uint32_t end = static_cast<uint32_t>(history + length);
    // Position 0 would read as "none"; it is never a candidate.
    for (uint32_t p = history > farthest ? static_cast<uint32_t>(history) - farthest : 1; p < history; p++)
        tree_step<false>(z, data, p, end, nullptr);

    uint32_t p = static_cast<uint32_t>(history);
    if (length == 0) {
        if (last) compress_chunk(z, data, p, 0, true);
        return;
    }
    while (p < end) {
        const uint32_t chunk = p;
        size_t listed = 0;
        uint32_t skip_to = p;
        for (; p < end && listed + max_match <= match_capacity; p++) {
            z.first_match[p - chunk] = static_cast<uint32_t>(listed);
            if (p < skip_to) {
                tree_step<false>(z, data, p, end, nullptr);
                continue;
            }
            unsigned n = tree_step<true>(z, data, p, end, z.matches + listed);
            listed += n;
            // After a long match the positions inside it are only inserted.
            if (n > 0 && listed_length(z.matches[listed - 1]) >= z.nice_len)
                skip_to = p + listed_length(z.matches[listed - 1]);
        }
        z.first_match[p - chunk] = static_cast<uint32_t>(listed);
        compress_chunk(z, data, chunk, p - chunk, last && p == end);
    }
}

size_t optimal_take(Optimizer& z) {
    size_t n = z.out_len;
    z.out_len = 0;
    return n;
}

void optimal_append(Optimizer& z, const uint8_t* bytes, size_t n, uint32_t bits, unsigned count) {
    if (z.fill == 0) {
        memcpy(z.out + z.out_len, bytes, n);
        z.out_len += n;
    } else {
        for (size_t k = 0; k < n; k++) put_bits(z, bytes[k], 8);
    }
    put_bits(z, bits, count);
}

void optimal_align(Optimizer& z) { align_bits(z); }

void optimal_drain(Optimizer& z, ByteSink& sink) {
    size_t n = optimal_take(z);
    for (size_t k = 0; k < n;) {
        size_t piece = std::min<size_t>(n - k, sink.capacity - sink.count);
        memcpy(sink.buffer + sink.count, z.out + k, piece);
        sink.count += static_cast<unsigned>(piece);
        k += piece;
        if (sink.count >= sink.capacity) sink_spill(sink);
    }
}

void optimal_stream(Optimizer& z, const ByteSource& source, ByteSink& sink) {
    size_t have = 0, start = 0;
    bool input_done = false;
    for (;;) {
        while (!input_done && have < input_capacity) {
            int n = source.read(source.context, z.input + have, static_cast<unsigned>(input_capacity - have));
            if (n <= 0)
                input_done = true;
            else
                have += static_cast<size_t>(n);
        }
        size_t length = std::min<size_t>(have - start, optimal_span);
        bool last = input_done && start + length == have;
        optimal_compress_span(z, z.input, start, length, last);
        optimal_drain(z, sink);
        if (last) break;
        size_t next = start + length;
        size_t keep_from = next - std::min<size_t>(next, optimal_history);
        memmove(z.input, z.input + keep_from, have - keep_from);
        have -= keep_from;
        start = next - keep_from;
    }
    optimal_align(z);
    optimal_drain(z, sink);
}

}  // namespace sxpak
