// Test helper: writes a gzip member made by zlib (a peer encoder), or
// decodes gzip members with zlib (a peer decoder).
//   sxpak_testtool gzip LEVEL STRATEGY NAME < input > member
//   sxpak_testtool gunzip < members > data    (status 1 when zlib rejects them)
//   sxpak_testtool sample SEED SIZE > data    (the same bytes on every machine)
// STRATEGY: default, filtered, huffman, rle, fixed. NAME "-" stores no name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace {

// Every member to its end; an empty input is no gzip data either.
int gunzip() {
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK) return 1;
    int result = Z_OK;
    bool seen = false;
    for (;;) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(fread(in.data(), 1, in.size(), stdin));
            z.next_in = in.data();
            if (z.avail_in == 0) break;
        }
        seen = true;
        z.avail_out = static_cast<uInt>(out.size());
        z.next_out = out.data();
        result = inflate(&z, Z_NO_FLUSH);
        fwrite(out.data(), 1, out.size() - z.avail_out, stdout);
        if (result == Z_STREAM_END) {
            if (inflateReset(&z) != Z_OK) return 1;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            return 1;
        }
    }
    inflateEnd(&z);
    return seen && result == Z_STREAM_END ? 0 : 1;
}

// Input that takes every path of a compressor: words drawn from a small
// vocabulary (short and long matches, near and far), runs, and noise,
// from a fixed generator so that pinned digests hold anywhere.
int sample(unsigned long seed, unsigned long size) {
    static const char* const words[] = {"the ", "archive ", "member ", "of ", "a ", "block ", "and ", "window ",
                                        "tree ", "\n", "match ", "symbol ", "length ", "distance ", "code ", ", "};
    uint64_t state = seed * 6364136223846793005u + 1442695040888963407u;
    auto next = [&state]() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    };
    std::vector<unsigned char> out;
    out.reserve(size);
    while (out.size() < size) {
        uint32_t kind = next() % 16;
        if (kind < 11) {
            for (int n = 0; n < 40; n++) {
                const char* word = words[next() % 16];
                out.insert(out.end(), word, word + strlen(word));
            }
        } else if (kind < 13) {
            uint32_t back = 1 + next() % 30000;
            uint32_t length = 3 + next() % 300;
            for (uint32_t n = 0; n < length && back <= out.size(); n++) out.push_back(out[out.size() - back]);
        } else if (kind < 15) {
            out.insert(out.end(), 1 + next() % 2000, static_cast<unsigned char>(next()));
        } else {
            for (uint32_t n = 1 + next() % 1000; n > 0; n--) out.push_back(static_cast<unsigned char>(next()));
        }
    }
    fwrite(out.data(), 1, size, stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "gunzip") == 0) return gunzip();
    if (argc == 4 && strcmp(argv[1], "sample") == 0) return sample(strtoul(argv[2], nullptr, 10), strtoul(argv[3], nullptr, 10));
    if (argc != 5 || strcmp(argv[1], "gzip") != 0) {
        fprintf(stderr, "usage: %s gzip LEVEL STRATEGY NAME\n", argv[0]);
        return 2;
    }
    int level = atoi(argv[2]);
    int strategy = Z_DEFAULT_STRATEGY;
    if (!strcmp(argv[3], "filtered")) strategy = Z_FILTERED;
    else if (!strcmp(argv[3], "huffman")) strategy = Z_HUFFMAN_ONLY;
    else if (!strcmp(argv[3], "rle")) strategy = Z_RLE;
    else if (!strcmp(argv[3], "fixed")) strategy = Z_FIXED;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 31, 9, strategy) != Z_OK) return 1;
    gz_header header{};
    if (strcmp(argv[4], "-") != 0) {
        header.name = reinterpret_cast<Bytef*>(argv[4]);
        header.os = 3;
        deflateSetHeader(&z, &header);
    }
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    int flush;
    do {
        z.avail_in = static_cast<uInt>(fread(in.data(), 1, in.size(), stdin));
        z.next_in = in.data();
        flush = feof(stdin) ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.avail_out = static_cast<uInt>(out.size());
            z.next_out = out.data();
            deflate(&z, flush);
            fwrite(out.data(), 1, out.size() - z.avail_out, stdout);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return 0;
}
