#include <algorithm>
#include <array>
#include <cstring>

#include "deflate/optimal/parse.h"

namespace sxpak {

namespace {

// The code lengths as one sequence of run symbols, then the code that
// sends them.
[[gnu::cold]] void plan_header(Plan& p) {
    std::array<uint8_t, hist_size> seq;
    unsigned n = 0;
    for (unsigned s = 0; s < p.lit_count; s++) seq[n++] = p.len[s];
    for (unsigned s = 0; s < p.dist_count; s++) seq[n++] = p.len[lit_symbols + s];
    length_runs_clear(p.runs);
    add_length_runs(p.runs, seq.data(), n);
    limited_code_lengths(p.runs.freq.data(), clen_symbols, max_clen_bits, p.clen_len.data());
    p.clen_count = 19;
    while (p.clen_count > 4 && p.clen_len[clen_order[p.clen_count - 1]] == 0) p.clen_count--;
    uint64_t bits = 5 + 5 + 4 + 3 * p.clen_count;
    for (unsigned s = 0; s < clen_symbols; s++)
        bits += uint64_t{p.runs.freq[s]} * (p.clen_len[s] + clen_extra_bits[s]);
    p.dynamic_bits += bits;
}

// Bits of the data as stored blocks, after first_pad bits that bring the
// first header to a byte's end.
uint64_t stored_bits(size_t length, unsigned first_pad) {
    uint64_t pieces = length == 0 ? 1 : (length + 65534) / 65535;
    return 3 + first_pad + (pieces - 1) * 8 + pieces * 32 + uint64_t{8} * length;
}

// The padding a stored block is reckoned with, whatever it is.
constexpr unsigned counted_pad = 4;

// The symbols of the path ch from `from` to `to`, and the end of the block.
[[gnu::cold]] void emit_path(BitWriter& bw, const uint8_t* d, const uint32_t* ch, size_t from, size_t to,
                             const BlockCodes& codes) {
    for (size_t i = from; i < to;) {
        unsigned l = length_of(ch[i - from]);
        if (l == 1)
            write_literal(bw, codes, d[i]);
        else
            write_match(bw, codes, l - min_match, distance_of(ch[i - from]) - 1);
        i += l;
    }
    write_end_of_block(bw, codes);
}

// The plan's block as it is cheapest: stored, fixed or dynamic.
[[gnu::cold]] void emit_block(Optimizer& z, const Plan& plan, const Stretch& s, const uint32_t* path, bool last) {
    const size_t n = s.to - s.from;
    const uint64_t coded_bits = std::min(plan.dynamic_bits, plan.fixed_bits);
    // The padding is counted at its middle, not as it falls: then whether a
    // block is stored does not depend on where its span starts, and spans
    // compressed apart join bit to bit.
    if (stored_bits(n, counted_pad) <= coded_bits + 3) {
        if (z.stored_at == no_stored_block) z.stored_at = uint64_t{z.out_sink.count} * 8 + z.bits.fill + 3;
        write_stored_blocks(z.bits, s.d + s.from, n, last);
    } else if (plan.fixed_bits <= plan.dynamic_bits) {
        write_block_type(z.bits, BlockType::fixed, last);
        emit_path(z.bits, s.d, path, s.from, s.to, {fixed_codes.lit.data(), fixed_codes.dist.data()});
    } else {
        write_block_type(z.bits, BlockType::dynamic, last);
        std::array<CodeEntry, lit_symbols> lit;
        std::array<CodeEntry, dist_symbols> dist;
        std::array<CodeEntry, clen_symbols> clen;
        codes_from_lengths(plan.len.data(), lit_symbols, lit.data());
        codes_from_lengths(plan.len.data() + lit_symbols, dist_symbols, dist.data());
        codes_from_lengths(plan.clen_len.data(), clen_symbols, clen.data());
        write_dynamic_header(z.bits, {plan.lit_count, plan.dist_count, plan.clen_count, clen.data(), &plan.runs});
        emit_path(z.bits, s.d, path, s.from, s.to, {lit.data(), dist.data()});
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

// Each unit's counts in z.unit_hist, in place as a list of symbol << 16 |
// count (a unit has fewer than 2^16 symbols), so that adding a unit touches
// only the symbols it uses.
struct UnitCounts {
    uint16_t used;
    uint32_t lit, dist, extra;
};

struct Units {
    unsigned count;
    std::array<uint32_t, max_units + 1> end;  // where the symbols started in a unit end
    std::array<UnitCounts, max_units> counts;
};

// The counts of the chunk's parse in z.choice, unit by unit.
void count_units(Optimizer& z, const uint8_t* d, size_t chunk, size_t length, Units& units_out) {
    const unsigned units = units_out.count;
    std::array<uint32_t, max_units + 1>& unit_end = units_out.end;
    unit_end.fill(0);
    // Counts per unit, each symbol in the unit where it starts.
    memset(z.unit_hist, 0, sizeof(uint32_t) * hist_size * units);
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
    for (unsigned u = 0; u < units; u++) {
        uint32_t* h = z.unit_hist + size_t{u} * hist_size;
        UnitCounts& c = units_out.counts[u];
        c = {};
        unsigned n = 0;
        for (unsigned s = 0; s < hist_size; s++) {
            if (h[s] == 0) continue;
            (s < lit_symbols ? c.lit : c.dist) += h[s];
            c.extra += h[s] * extra_bits[s];
            h[n++] = s << 16 | h[s];
        }
        c.used = static_cast<uint16_t>(n);
    }
}

// Block ends for the chunk's parse in z.choice: the split of its units that
// is cheapest by estimate. Writes the block ends (chunk offsets) to ends.
unsigned choose_blocks(Optimizer& z, const uint8_t* d, size_t chunk, size_t length, uint32_t* ends) {
    Units u;
    u.count = static_cast<unsigned>((length + unit_size - 1) / unit_size);
    count_units(z, d, chunk, length, u);
    const unsigned units = u.count;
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
            const UnitCounts& c = u.counts[a];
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
    for (unsigned b = units; b > 0; b = from[b]) rev[count++] = b == units ? static_cast<uint32_t>(length) : u.end[b - 1];
    unsigned n = 0;
    for (unsigned k = count; k-- > 0;)
        if (n == 0 || rev[k] > ends[n - 1]) ends[n++] = rev[k];
    return n;
}

// Parses the stretch under its own codes a few times, keeping the cheapest
// parse in z.best_choice, and emits it; plan holds the stretch's counts
// under the chunk's parse.
[[gnu::cold]] void finish_block(Optimizer& z, Plan& plan, const Stretch& s, bool last) {
    CostModel model;
    uint32_t* best = z.best_choice;
    size_t n = s.to - s.from;
    const uint32_t* current = z.choice + (s.from - s.chunk);
    memcpy(best, current, n * sizeof(uint32_t));
    count_path(plan, s.d, best, s.from, s.to);
    plan_block(plan);
    uint64_t best_bits = std::min(plan.dynamic_bits, plan.fixed_bits);
    for (unsigned pass = 0; pass < z.effort.block_passes; pass++) {
        // Priced by shares first, which lets the parse move between nearly
        // equal choices that whole-bit lengths would tie or keep apart; then
        // by the lengths it will be sent with.
        if (pass == 0)
            model_from_counts(model, plan.freq.data());
        else
            model_from_lengths(model, plan.len.data());
        cheapest_path<false>(z, model, s);
        Plan trial;
        count_path(trial, s.d, current, s.from, s.to);
        plan_block(trial);
        uint64_t bits = std::min(trial.dynamic_bits, trial.fixed_bits);
        if (bits >= best_bits) break;
        // A pass that gained less than a five-hundredth leaves next to
        // nothing for the one after it.
        bool settled = (best_bits - bits) * 500 < best_bits;
        best_bits = bits;
        plan = trial;
        memcpy(best, current, n * sizeof(uint32_t));
        if (settled) break;
    }
    emit_block(z, plan, s, best, last);
}

}  // namespace

// Codes, header and the two costs of the counts in p.freq.
[[gnu::cold]] void plan_block(Plan& p) {
    limited_code_lengths(p.freq.data(), lit_symbols, max_code_bits, p.len.data());
    limited_code_lengths(p.freq.data() + lit_symbols, dist_symbols, max_code_bits, p.len.data() + lit_symbols);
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

[[gnu::cold]] void compress_chunk(Optimizer& z, const uint8_t* d, size_t chunk, size_t length, bool last) {
    CostModel model;
    Plan plan;
    const Stretch whole = {d, chunk, chunk, chunk + length};
    model_first(model, d, chunk, chunk + length);
    cut_matches(z, chunk, chunk, chunk + length);
    for (unsigned pass = 0; pass < z.effort.chunk_passes; pass++) {
        if (pass > 0) {
            count_path(plan, d, z.choice, chunk, chunk + length);
            plan_block(plan);
            model_from_lengths(model, plan.len.data());
        }
        // The first parse, under a guessed model, only gives the counts of
        // the next: weighing every length there would change next to nothing.
        if (pass == 0 && z.effort.chunk_passes > 1)
            cheapest_path<true>(z, model, whole);
        else
            cheapest_path<false>(z, model, whole);
    }
    std::array<uint32_t, max_units + 1> ends;
    unsigned blocks = length == 0 ? 0 : choose_blocks(z, d, chunk, length, ends.data());
    size_t start = 0;
    for (unsigned b = 0; b < blocks; b++) {
        cut_matches(z, chunk, chunk + start, chunk + ends[b]);
        finish_block(z, plan, {d, chunk, chunk + start, chunk + ends[b]}, last && b + 1 == blocks);
        start = ends[b];
    }
    if (blocks == 0 && last) {
        plan.freq.fill(0);
        plan.freq[end_of_block] = 1;
        finish_block(z, plan, {d, chunk, chunk, chunk}, true);
    }
}

}  // namespace sxpak
