#include "deflate/format/huffman.h"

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

}  // namespace sxpak
