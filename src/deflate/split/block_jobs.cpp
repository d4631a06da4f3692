#include "deflate/split/block_jobs.h"

#include <cstdlib>
#include <cstring>

#include "base/shared_word.h"
#include "deflate/lazy/lazy_compressor.h"
#include "parallel/work_queue.h"

namespace sxpak {

// The most bytes a stored block can hold: the fixed codes of a full block
// of the costliest symbols are shorter.
constexpr size_t stored_capacity = (size_t{block_symbol_limit} * 31 + 8 + 3 + 7) / 8;
// A block's bits from bit 0: never more than its fixed or stored form and
// a dynamic header.
constexpr size_t block_out_capacity = stored_capacity + 4096;

struct BlockSlot {
    BlockState block;
    CodeTables codes;  // points into itself: the slot does not move
    uint8_t* input;    // stored_capacity bytes: the block's input when it may be stored
    StoredBytes stored;
    uint8_t* out;  // block_out_capacity + sink_slack bytes
    uint64_t out_bits;
    bool went_stored;
    uint32_t done;  // shared: the block is written
};

namespace {

// A block never outgrows its slot's output.
[[noreturn]] void block_output_overflow(void*, const uint8_t*, unsigned) { abort(); }

void write_slot(BlockSlot& s) {
    ByteSink sink = {s.out, static_cast<unsigned>(block_out_capacity), 0, block_output_overflow, nullptr};
    BitWriter bits;
    bits_begin(bits, sink);
    s.went_stored = block_write(s.block, s.codes, bits, s.stored, 0);
    bits_spill_bytes(bits);
    s.out[sink.count] = static_cast<uint8_t>(bits.acc);
    s.out_bits = uint64_t{sink.count} * 8 + bits.fill;
}

// Appends the oldest block handed out, once it is written.
void join_oldest(BlockJobs& jobs, LazyCompressor& d) {
    BlockSlot& s = jobs.slots[jobs.joined % jobs.count];
    work_wait_while(*jobs.queue, s.done, 0);
    // A stored block pads right after its 3-bit header.
    bits_append_padded(d.bits, s.out, s.out_bits, s.went_stored ? 3 : no_padding);
    jobs.joined++;
}

// At least the bits of the block's symbols in the fixed codes, from the
// weights alone: a block longer than that in bytes is never stored.
uint64_t fixed_bits_bound(const CodeTables& codes) {
    uint64_t bits = 0;
    for (unsigned n = 0; n < 256; n++) bits += uint64_t{codes.lit_tree[n].weight} * 9;
    for (unsigned n = 256; n < lit_symbols; n++)
        bits += uint64_t{codes.lit_tree[n].weight} * (8 + (n > 256 ? len_extra_bits[n - 257] : 0));
    for (unsigned n = 0; n < dist_symbols; n++) bits += uint64_t{codes.dist_tree[n].weight} * (5 + dist_extra_bits[n]);
    return bits;
}

// What the block's symbols and weights are, copied from d's.
void copy_block(BlockSlot& s, const LazyCompressor& d) {
    const BlockState& from = d.block;
    BlockState& to = s.block;
    memcpy(to.sym_buf.data(), from.sym_buf.data(), from.sym_count);
    memcpy(to.dist_buf.data(), from.dist_buf.data(), sizeof(uint16_t) * from.dist_count);
    memcpy(to.kind_flags.data(), from.kind_flags.data(), from.flag_count);
    to.sym_count = from.sym_count;
    to.dist_count = from.dist_count;
    to.flag_count = from.flag_count;
    to.flag_byte = from.flag_byte;
    to.flag_mask = from.flag_mask;
    for (int n = 0; n < lit_symbols; n++) s.codes.lit_tree[n].weight = d.codes.lit_tree[n].weight;
    for (int n = 0; n < dist_symbols; n++) s.codes.dist_tree[n].weight = d.codes.dist_tree[n].weight;
    s.codes.dyn_bits = d.codes.dyn_bits;
    s.codes.fixed_bits = d.codes.fixed_bits;
}

}  // namespace

bool block_jobs_open(BlockJobs& jobs, unsigned count, WorkQueue& queue) {
    jobs = {&queue, static_cast<BlockSlot*>(calloc(count, sizeof(BlockSlot))), count, 0, 0, 0};
    if (jobs.slots == nullptr) return false;
    for (unsigned k = 0; k < count; k++) {
        BlockSlot& s = jobs.slots[k];
        codes_init(s.codes);
        s.input = static_cast<uint8_t*>(malloc(stored_capacity));
        s.out = static_cast<uint8_t*>(malloc(block_out_capacity + sink_slack));
        if (s.input == nullptr || s.out == nullptr) return false;
    }
    return true;
}

void block_jobs_close(BlockJobs& jobs) {
    for (unsigned k = 0; jobs.slots != nullptr && k < jobs.count; k++) {
        free(jobs.slots[k].input);
        free(jobs.slots[k].out);
    }
    free(jobs.slots);
    jobs.slots = nullptr;
}

void block_hand_out(BlockJobs& jobs, LazyCompressor& d, const uint8_t* data, uint32_t stored_len) {
    if (jobs.ready - jobs.joined == jobs.count) join_oldest(jobs, d);
    BlockSlot& s = jobs.slots[jobs.ready % jobs.count];
    copy_block(s, d);
    // The input is copied only when the block may go out stored.
    const uint64_t fixed_bytes = (fixed_bits_bound(d.codes) + 3 + 7) >> 3;
    if (data != nullptr && uint64_t{stored_len} + 4 <= fixed_bytes && stored_len <= stored_capacity) {
        memcpy(s.input, data, stored_len);
        s.stored = {s.input, stored_len};
    } else {
        s.stored = {nullptr, stored_len};
    }
    block_reset(d);
    store_release(s.done, 0);
    store_release(jobs.ready, jobs.ready + 1);
    work_dispatch(*jobs.queue, 1);
    // Blocks already written go out now, so that the output flows.
    while (jobs.joined != jobs.ready && load_acquire(jobs.slots[jobs.joined % jobs.count].done) != 0)
        join_oldest(jobs, d);
}

bool block_take_and_write(BlockJobs& jobs) {
    uint32_t t;
    if (!work_take(jobs.taken, jobs.ready, t)) return false;
    BlockSlot& s = jobs.slots[t % jobs.count];
    write_slot(s);
    work_signal(*jobs.queue, s.done, 1);
    return true;
}

void block_jobs_drain(BlockJobs& jobs, LazyCompressor& d) {
    while (jobs.joined != jobs.ready) join_oldest(jobs, d);
}

}  // namespace sxpak
