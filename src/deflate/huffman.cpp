/*
 * Builds length-limited Huffman codes for the literal/length, distance and code-length alphabets,
 * and tallies a block's cost in bits under the dynamic code and, where a fixed table exists, the
 * fixed code. build_code puts the used symbols in a 1-based min-heap and merges the two lightest
 * into a new node until one remains, storing each popped node at the heap array's tail from
 * sorted_from downward. assign_lengths walks that tail root first to set lengths, and assign_codes
 * turns the length histogram into codewords. codes_init must run first, binding each TreeSpec to
 * its tables.
 */
#include "deflate/huffman.h"

namespace sxpak {

void codes_init(CodeTables& codes) {
    // Extra bits on the literal alphabet start at symbol 257, the first length code; distances and
    // code lengths index their extra table from symbol 0.
    codes.lit_spec = {codes.lit_tree.data(), fixed_codes.lit.data(), len_extra_bits.data(), 257,
                      lit_symbols, max_code_bits, 0};
    codes.dist_spec = {codes.dist_tree.data(), fixed_codes.dist.data(), dist_extra_bits.data(), 0,
                       dist_symbols, max_code_bits, 0};
    codes.clen_spec = {codes.clen_tree.data(), nullptr, clen_extra_bits.data(), 0, clen_symbols, max_clen_bits, 0};
}

namespace {

// Weight above, subtree depth in the low 8 bits, so one compare orders by weight, then depth.
constexpr uint32_t order_key(uint16_t weight, unsigned depth) { return uint32_t{weight} << 8 | depth; }

// Equal weights fall back to depth, so flatter subtrees merge first.
inline bool smaller(const uint32_t* key, int a, int b) { return key[a] <= key[b]; }

// Moves the node at slot k down until neither child, at 2k and 2k+1, has a smaller key.
void heap_sift(HeapScratch& heap, int k) {
    int* const node = heap.node_heap.data();
    const uint32_t* const key = heap.node_key.data();
    const int count = heap.heap_count;
    int v = node[k];
    uint32_t v_key = key[v];
    int j = k << 1;
    while (j <= count) {
        if (j < count && smaller(key, node[j + 1], node[j])) j++;
        if (v_key <= key[node[j]]) break;
        node[k] = node[j];
        k = j;
        j <<= 1;
    }
    node[k] = v;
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
    // The root sits at sorted_from, and every later entry's parent comes before it, so the
    // parent's length is already set.
    tree[heap.node_heap[heap.sorted_from]].bitlen = 0;
    int overflow = 0;

    for (int h = heap.sorted_from + 1; h < heap_size; h++) {
        int n = heap.node_heap[h];
        int bits = tree[tree[n].parent].bitlen + 1;
        if (bits > limit) {
            bits = limit;
            overflow++;
        }
        tree[n].bitlen = static_cast<uint16_t>(bits);
        // Merged nodes are numbered from symbol_count up, so any node above last_used is internal:
        // it passes on its length but is not counted.
        if (n > last) continue;  // internal node
        hist[bits]++;
        int xbits = n >= spec.extra_from ? spec.extra_table[n - spec.extra_from] : 0;
        uint32_t w = tree[n].weight;
        codes.dyn_bits += w * static_cast<uint32_t>(bits + xbits);
        if (fixed) codes.fixed_bits += w * static_cast<uint32_t>(fixed[n].bitlen + xbits);
    }
    if (overflow == 0) return;

    // Each pass moves one leaf from the deepest level below limit down a level, where it pairs
    // with a leaf taken up from limit: with overflow 2 and hist[14] = 3 at limit 15, one pass
    // leaves hist[14] = 2 and hist[15] one higher.
    do {
        int bits = limit - 1;
        while (hist[bits] == 0) bits--;
        hist[bits]--;
        hist[bits + 1] += 2;
        hist[limit]--;
        overflow -= 2;
    } while (overflow > 0);

    // Walking back from the array's end meets the lightest nodes first, so they receive the
    // longest lengths.
    int h = heap_size;
    for (int bits = limit; bits != 0; bits--) {
        int k = hist[bits];
        while (k != 0) {
            int m = heap.node_heap[--h];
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
    CodeEntry* tree = spec.dyn_entries;
    const CodeEntry* fixed = spec.fixed_entries;
    const int count = spec.symbol_count;
    int last = -1;

    heap.heap_count = 0;
    heap.sorted_from = heap_size;
    for (int n = 0; n < count; n++) {
        if (tree[n].weight != 0) {
            heap.node_heap[++heap.heap_count] = last = n;
            heap.node_key[n] = order_key(tree[n].weight, 0);
        } else {
            tree[n].bitlen = 0;
        }
    }

    // Every alphabet gets at least two codes, so that each code is complete.
    while (heap.heap_count < 2) {
        // One used symbol, 5, gets 0 added; only symbol 0 gets 1; none at all gets 0, then 1.
        int added = last < 2 ? ++last : 0;
        heap.node_heap[++heap.heap_count] = added;
        tree[added].weight = 1;
        heap.node_key[added] = order_key(1, 0);
        // Lowers the tallies to offset the invented weight of 1.
        codes.dyn_bits--;
        if (fixed) codes.fixed_bits -= fixed[added].bitlen;
    }
    spec.last_used = last;

    for (int k = heap.heap_count / 2; k >= 1; k--) heap_sift(heap, k);

    int next = count;
    do {
        int n = heap.node_heap[1];
        heap.node_heap[1] = heap.node_heap[heap.heap_count--];
        heap_sift(heap, 1);
        int m = heap.node_heap[1];
        heap.node_heap[--heap.sorted_from] = n;
        heap.node_heap[--heap.sorted_from] = m;

        tree[next].weight = static_cast<uint16_t>(tree[n].weight + tree[m].weight);
        unsigned dn = heap.node_key[n] & 0xFF, dm = heap.node_key[m] & 0xFF;
        // The merged node's depth is one past its deeper child's, which breaks ties between equal
        // weights.
        heap.node_key[next] = order_key(tree[next].weight, static_cast<uint8_t>((dn >= dm ? dn : dm) + 1));
        tree[n].parent = tree[m].parent = static_cast<uint16_t>(next);

        heap.node_heap[1] = next++;
        heap_sift(heap, 1);
    } while (heap.heap_count >= 2);
    heap.node_heap[--heap.sorted_from] = heap.node_heap[1];

    assign_lengths(codes, spec);
    assign_codes(tree, spec.last_used, codes.len_histogram);
}

}  // namespace sxpak
