// One large input built from the fuzzer's bytes (the first two choose the
// threads and the piece size; the rest, repeated with changes and runs, make
// about 400 KiB to 1 MiB): compressed in pieces on several threads, it must
// give the one-thread stream byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "deflate/deflater.h"
#include "deflate/split/lazy_pieces.h"
#include "memory_io.h"

namespace {

using fuzz_io::Bytes;

Bytes compress(const Bytes& input, unsigned threads, uint64_t piece) {
    using namespace sxpak;
    Deflater* d = deflater_create();
    if (d == nullptr) abort();
    Bytes out = fuzz_io::compressed(input, [&](ByteSource& source, ByteSink& sink) {
        bool ok = threads == 1 ? deflate_stream(*d, source, sink, 9) == 0
                               : deflate_parallel(d->lazy, input.data(), input.size(), sink, ParallelPlan{9, threads, piece, 0, nullptr});
        if (!ok) abort();
    });
    deflater_free(d);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    unsigned threads = 2 + data[0] % 4;
    uint64_t piece = sxpak::parallel_min_piece + (data[1] % 64) * 1024u;
    const uint8_t* unit = data + 2;
    size_t unit_size = size - 2;
    size_t target = (400u << 10) + (size_t{data[0]} << 12);
    Bytes input;
    input.reserve(target + unit_size + 300);
    for (size_t k = 0; input.size() < target; k++) {
        input.insert(input.end(), unit, unit + unit_size);
        // Each copy differs a little from the one before; now and then a run.
        input[input.size() - 1 - k % unit_size] ^= static_cast<uint8_t>(k);
        if (unit[k % unit_size] < 8) input.insert(input.end(), 3 + unit[k % unit_size] * 37, unit[0]);
    }
    if (compress(input, 1, 0) != compress(input, threads, piece)) abort();
    return 0;
}
