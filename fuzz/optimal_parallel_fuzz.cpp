// One input of one span and up to half another, built from the fuzzer's bytes
// (the first chooses the threads; each of the others a stretch of text made
// from the bytes themselves, of noise, or of a run): compressed at level 10
// with its spans on several threads, it must give the one-thread stream byte
// for byte. Noise after text makes spans that are compressed again in place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "deflate/optimal/optimal.h"
#include "deflate/split/optimal_spans.h"
#include "memory_io.h"

namespace {

using fuzz_io::Bytes;

Bytes compress(const Bytes& input, unsigned threads) {
    using namespace sxpak;
    Optimizer z;
    if (!optimal_open(z, 10)) abort();
    Bytes out = fuzz_io::compressed(input, [&](ByteSource& source, ByteSink& sink) {
        if (threads == 1) {
            optimal_stream(z, source, sink);
            return;
        }
        PieceInput in = {input.data(), 0, input.size(), true, nullptr};
        InputFeed feed = {keep_whole_input, nullptr};
        if (!optimal_parallel(z, in, ParallelPlan{z.level, threads, 0, input.size(), &feed}, sink)) abort();
    });
    optimal_close(z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    unsigned threads = 2 + data[0] % 4;
    const size_t target = sxpak::optimal_span + 1 + size_t{data[1]} * 2048;
    Bytes input;
    input.reserve(target + (1u << 17));
    for (size_t k = 1; input.size() < target; k++) {
        uint8_t b = data[1 + k % (size - 1)];
        size_t length = 1000 + size_t{b} / 4 * 2048;
        switch (b % 4) {
        case 0: {
            std::mt19937 rng(static_cast<uint32_t>(k * 131 + b));
            for (size_t j = 0; j < length; j++) input.push_back(static_cast<uint8_t>(rng()));
            break;
        }
        case 1: input.insert(input.end(), length, b); break;
        default:
            // The fuzzer's bytes repeated, each copy a little changed.
            for (size_t j = 0; j < length; j++) input.push_back(static_cast<uint8_t>(data[j % size] + j / size));
            break;
        }
    }
    input.resize(target);
    if (compress(input, 1) != compress(input, threads)) abort();
    return 0;
}
