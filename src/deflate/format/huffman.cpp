#include "deflate/format/huffman.h"

#include <array>

namespace sxpak {

void codes_init(CodeTables& codes) {
    codes.lit_spec = {codes.lit_tree.data(), fixed_codes.lit.data(), len_extra_bits.data(), 257,
                      lit_symbols, max_code_bits, 0};
    codes.dist_spec = {codes.dist_tree.data(), fixed_codes.dist.data(), dist_extra_bits.data(), 0,
                       dist_symbols, max_code_bits, 0};
    codes.clen_spec = {codes.clen_tree.data(), nullptr, clen_extra_bits.data(), 0, clen_symbols, max_clen_bits, 0};
}

namespace {

constexpr uint64_t heap_entry(uint16_t weight, unsigned depth, int node) {
    return (uint64_t{weight} << 8 | depth) << 32 | static_cast<uint32_t>(node);
}
constexpr uint64_t heap_end = ~uint64_t{0};
constexpr int node_of(uint64_t entry) { return static_cast<int>(static_cast<uint32_t>(entry)); }
constexpr unsigned depth_of(uint64_t entry) { return static_cast<unsigned>(entry >> 32) & 0xFF; }

// Equal weights fall back to depth, so flatter subtrees merge first; of two
// equal children the right one moves up. The entry past the heap's end is
// heap_end, so the right child needs no bounds test.
void heap_sift(uint64_t* entries, int count, int k) {
    uint64_t v = entries[k];
    uint32_t v_key = static_cast<uint32_t>(v >> 32);
    int j = k << 1;
    while (j <= count) {
        uint64_t left = entries[j], right = entries[j + 1];
        bool take_right = (right >> 32) <= (left >> 32);
        uint64_t child = take_right ? right : left;
        j += take_right;
        if (v_key <= static_cast<uint32_t>(child >> 32)) break;
        entries[k] = child;
        k = j;
        j <<= 1;
    }
    entries[k] = v;
}

// Lengths from the tree, clamped to the limit; the histogram is then
// repaired into a complete code and the lengths dealt out again, longest to
// the symbols that left the heap first.
void assign_lengths(CodeTables& codes, TreeSpec& spec) {
    const HeapScratch& heap = codes.heap;
    CodeEntry* tree = spec.dyn_entries;
    const CodeEntry* fixed = spec.fixed_entries;
    const int limit = spec.length_limit;
    const int last = spec.last_used;
    auto& hist = codes.len_histogram;
    hist.fill(0);
    tree[heap.sorted[heap.sorted_from]].bitlen = 0;
    int overflow = 0;

    for (int h = heap.sorted_from + 1; h < heap_size; h++) {
        int n = heap.sorted[h];
        int bits = tree[tree[n].parent].bitlen + 1;
        if (bits > limit) {
            bits = limit;
            overflow++;
        }
        tree[n].bitlen = static_cast<uint16_t>(bits);
        if (n > last) continue;  // internal node
        hist[bits]++;
        int xbits = n >= spec.extra_from ? spec.extra_table[n - spec.extra_from] : 0;
        uint32_t w = tree[n].weight;
        codes.dyn_bits += w * static_cast<uint32_t>(bits + xbits);
        if (fixed) codes.fixed_bits += w * static_cast<uint32_t>(fixed[n].bitlen + xbits);
    }
    if (overflow == 0) return;

    do {
        int bits = limit - 1;
        while (hist[bits] == 0) bits--;
        hist[bits]--;
        hist[bits + 1] += 2;
        hist[limit]--;
        overflow -= 2;
    } while (overflow > 0);

    int h = heap_size;
    for (int bits = limit; bits != 0; bits--) {
        int k = hist[bits];
        while (k != 0) {
            int m = heap.sorted[--h];
            if (m > last) continue;
            if (tree[m].bitlen != bits) {
                codes.dyn_bits += static_cast<uint32_t>(bits - tree[m].bitlen) * tree[m].weight;
                tree[m].bitlen = static_cast<uint16_t>(bits);
            }
            k--;
        }
    }
}

}  // namespace

void build_code(CodeTables& codes, TreeSpec& spec) {
    HeapScratch& heap = codes.heap;
    uint64_t* const entries = heap.entries.data();
    CodeEntry* tree = spec.dyn_entries;
    const CodeEntry* fixed = spec.fixed_entries;
    const int count = spec.symbol_count;
    int last = -1;

    int heap_count = 0;
    heap.sorted_from = heap_size;
    for (int n = 0; n < count; n++) {
        if (tree[n].weight != 0) {
            entries[++heap_count] = heap_entry(tree[n].weight, 0, n);
            last = n;
        } else {
            tree[n].bitlen = 0;
        }
    }

    // Every alphabet gets at least two codes, so that each code is complete.
    while (heap_count < 2) {
        int added = last < 2 ? ++last : 0;
        entries[++heap_count] = heap_entry(1, 0, added);
        tree[added].weight = 1;
        codes.dyn_bits--;
        if (fixed) codes.fixed_bits -= fixed[added].bitlen;
    }
    spec.last_used = last;
    entries[heap_count + 1] = heap_end;

    for (int k = heap_count / 2; k >= 1; k--) heap_sift(entries, heap_count, k);

    int next = count;
    do {
        uint64_t n = entries[1];
        entries[1] = entries[heap_count];
        entries[heap_count--] = heap_end;
        heap_sift(entries, heap_count, 1);
        uint64_t m = entries[1];
        heap.sorted[--heap.sorted_from] = node_of(n);
        heap.sorted[--heap.sorted_from] = node_of(m);

        auto weight = static_cast<uint16_t>(tree[node_of(n)].weight + tree[node_of(m)].weight);
        tree[next].weight = weight;
        unsigned dn = depth_of(n), dm = depth_of(m);
        tree[node_of(n)].parent = tree[node_of(m)].parent = static_cast<uint16_t>(next);

        entries[1] = heap_entry(weight, static_cast<uint8_t>((dn >= dm ? dn : dm) + 1), next++);
        heap_sift(entries, heap_count, 1);
    } while (heap_count >= 2);
    heap.sorted[--heap.sorted_from] = node_of(entries[1]);
    heap.heap_count = heap_count;

    assign_lengths(codes, spec);
    assign_codes(tree, spec.last_used, codes.len_histogram);
}

// Length-limited Huffman code lengths for freq[0, count): a Huffman tree,
// its leaves clamped to limit, then the histogram repaired into a complete
// code (each step moves a leaf one level down, giving it a sibling taken
// from the deepest level) and the lengths dealt out again, shortest to the
// most frequent. At least two symbols get a length, so every code is
// complete.
void limited_code_lengths(const uint32_t* freq, unsigned count, unsigned limit, uint8_t* len) {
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

}  // namespace sxpak
