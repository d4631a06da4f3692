// Helpers shared by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<uint8_t>;

// A fresh temporary directory, removed with its contents at exit.
std::string temp_dir();

void write_file(const std::string& path, const Bytes& data);
void write_file(const std::string& path, const std::string& data);
Bytes read_file(const std::string& path);

// n bytes from rng.
inline Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes out(n);
    for (auto& x : out) x = static_cast<uint8_t>(rng());
    return out;
}

// n bytes of text: the lines that line(rng) makes, one after another.
template <class Line>
Bytes text_lines(std::mt19937& rng, size_t n, Line line) {
    Bytes out;
    while (out.size() < n) {
        std::string next = line(rng);
        out.insert(out.end(), next.begin(), next.end());
    }
    out.resize(n);
    return out;
}

// The built sxpak executable (from the SXPAK environment variable).
std::string sxpak_path();

// Bits packed as DEFLATE does, one at a time: fields from the least
// significant bit, Huffman codes from their most significant bit.
struct BitPacker {
    Bytes bytes;
    unsigned bit = 0;

    void put(unsigned value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            if (bit % 8 == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (bit % 8));
            ++bit;
        }
    }
    void put_code(unsigned code, unsigned len) {
        for (unsigned i = len; i-- > 0;) put((code >> i) & 1, 1);
    }
    void align() { bit = (bit + 7) / 8 * 8; }
};

// gzip member written by zlib (the peer encoder) with the given level and strategy.
Bytes zlib_gzip(const Bytes& data, int level = 9, int strategy = 0, const char* name = nullptr);

// The raw DEFLATE data of a zlib gzip member.
Bytes zlib_raw(const Bytes& data, int level = 9, int strategy = 0);

// Raw DEFLATE data decoded by zlib; false when zlib rejects it.
bool zlib_inflate_raw(const Bytes& deflate_data, Bytes& out);

// n bytes of words drawn from a few: long hash chains, matches of every length.
Bytes word_text(size_t n, uint32_t seed);

// Bytes in memory as a ByteSource's reader: read_from_memory delivers at
// most chunk bytes a call, then 0 at the end.
struct MemoryReader {
    const Bytes* data;
    size_t at = 0;
    size_t chunk = SIZE_MAX;
};
int read_from_memory(void* context, uint8_t* buffer, unsigned size);

// A ByteSink's writer that appends to the Bytes its context points to.
void append_bytes(void* context, const uint8_t* data, unsigned n);

}  // namespace test_support
