// Round trip through levels 10 to 12: the input (after its first byte, which
// picks the level) is compressed and decoded again by our own decoder; any
// difference or decoding fault aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "inflate/inflate.h"
#include "deflate/optimal/optimal.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t next;
};

// Pieces are capped at 777 bytes: 2000 bytes of input with a 4096-byte buffer arrive as 777, 777
// and 446, and then 0 ends the source.
int read_input(void* context, uint8_t* buffer, unsigned size) {
    auto* in = static_cast<Input*>(context);
    // Uneven pieces, so that reads end anywhere.
    size_t n = in->size - in->next;
    if (n > size) n = size;
    if (n > 777) n = 777;
    memcpy(buffer, in->data + in->next, n);
    in->next += n;
    return static_cast<int>(n);
}

// Kept global because keep and take are handed no useful context; both are cleared before each
// input.
std::vector<uint8_t> compressed;
std::vector<uint8_t> decoded;

void keep(void*, const uint8_t* data, unsigned n) { compressed.insert(compressed.end(), data, data + n); }

// The first call hands over the whole compressed stream at once; once source->data is set, every
// later call returns -1, so the decoder never gets more input.
int give_all(sxpak::InflateSource* source) {
    if (source->data != nullptr) return -1;
    source->data = compressed.data();
    source->position = 0;
    source->fill = static_cast<unsigned>(compressed.size());
    return 0;
}

void take(sxpak::InflateSink*, const uint8_t* data, size_t n) { decoded.insert(decoded.end(), data, data + n); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sxpak;
    if (size == 0) return 0;
    // Opened once for levels first_optimal_level to first_optimal_level + 2 and reused across
    // inputs.
    static Optimizer optimizers[3];
    static bool ready = false;
    if (!ready) {
        for (int k = 0; k < 3; k++)
            if (!optimal_open(optimizers[k], first_optimal_level + k)) abort();
        ready = true;
    }
    // The first byte picks the level: data[0] = 7 gives 7 % 3 = 1, which is first_optimal_level +
    // 1.
    Optimizer& z = optimizers[data[0] % 3];
    Input in{data + 1, size - 1, 0};
    ByteSource source{read_input, &in};
    static uint8_t buffer[4096 + sink_slack];
    ByteSink sink{buffer, 4096, 0, keep, nullptr};
    compressed.clear();
    optimal_stream(z, source, sink);
    sink_flush(sink);

    static Inflater inflater;
    static uint8_t window[inflate_window_size + inflate_window_slack];
    InflateSource from{nullptr, 0, 0, give_all, nullptr};
    InflateSink to{window, take, nullptr};
    decoded.clear();
    if (inflate_stream(inflater, from, to) != inflate_ok) abort();
    // The decoded length must equal the input minus its level byte; the byte comparison is skipped
    // when that leaves nothing.
    if (decoded.size() != size - 1) abort();
    if (size > 1 && memcmp(decoded.data(), data + 1, size - 1) != 0) abort();
    return 0;
}
