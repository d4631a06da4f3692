/*
 * Implements the shared test helpers: temporary directories removed at exit, whole-file reads and
 * writes, the path of the built executable, zlib as a reference encoder and decoder, repeatable
 * word text, and memory-backed callbacks for a reader and a writer. The first temp_dir call
 * records the calling process and registers cleanup once; only that process deletes the
 * directories, so forked children, which inherit the handler, leave them alone. zlib_raw takes
 * zlib_gzip's member and removes its header and trailer.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <unistd.h>
#include <zlib.h>

namespace test_support {

namespace {
// Every directory temp_dir has made, in order; remove_dirs deletes all of them.
std::vector<std::string> dirs_to_remove;
// The pid that registered cleanup; zero until the first temp_dir call.
pid_t creator = 0;
// A death test's child exits through here too: only the creator removes.
void remove_dirs() {
    if (getpid() != creator) return;
    for (const auto& d : dirs_to_remove) {
        std::string cmd = "rm -rf '" + d + "'";
        // A failed removal is ignored: nothing can be reported at exit.
        if (system(cmd.c_str()) != 0) {}
    }
}
}  // namespace

std::string temp_dir() {
    char pattern[] = "/tmp/sxpak-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    // An empty list means this is the first call, so the handler is registered only once however
    // many directories are made.
    if (dirs_to_remove.empty()) {
        creator = getpid();
        atexit(remove_dirs);
    }
    dirs_to_remove.emplace_back(pattern);
    return pattern;
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void write_file(const std::string& path, const std::string& data) {
    write_file(path, Bytes(data.begin(), data.end()));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sxpak_path() {
    const char* p = getenv("SXPAK");
    // Without SXPAK the bare name is returned, to be looked up on the search path.
    return p ? p : "sxpak";
}

Bytes zlib_gzip(const Bytes& data, int level, int strategy, const char* name) {
    z_stream z{};
    // A window-bits value of 31 is 15 plus 16, which asks zlib for a gzip wrapper instead of a
    // zlib one.
    if (deflateInit2(&z, level, Z_DEFLATED, 31, 9, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
    gz_header header{};
    if (name != nullptr) {
        header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
        header.os = 3;
        deflateSetHeader(&z, &header);
    }
    // Sized so that a single deflate call with Z_FINISH can finish; the extra 1024 bytes leave
    // room for a name in the header.
    Bytes out(deflateBound(&z, data.size()) + 1024);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    // total_out is the member's real length; the rest of the bound is dropped.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes zlib_raw(const Bytes& data, int level, int strategy) {
    // A gzip member with no name has a 10-byte header and an 8-byte trailer (CRC and length), so
    // what lies between is the raw DEFLATE data.
    Bytes member = zlib_gzip(data, level, strategy);   // no name: 10 header bytes
    return Bytes(member.begin() + 10, member.end() - 8);
}

bool zlib_inflate_raw(const Bytes& deflate_data, Bytes& out) {
    z_stream z{};
    // A negative window-bits value makes zlib read raw DEFLATE with no header or trailer.
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.clear();
    z.next_in = const_cast<Bytef*>(deflate_data.data());
    z.avail_in = static_cast<uInt>(deflate_data.size());
    uint8_t chunk[65536];
    int rc;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

Bytes word_text(size_t n, uint32_t seed) {
    static const char* words[] = {"the ", "archive ", "member ", "window ", "of ", "and ", "a ", "bytes\n",
                                  "compress", "ion ", "header ", "static ", "int ", "return ", "{\n", "}\n"};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        // The modulus matches the sixteen words; a fixed seed gives the same text on every run.
        const char* w = words[rng() % 16];
        b.insert(b.end(), w, w + strlen(w));
    }
    // The last word can overshoot n; the excess is cut off.
    b.resize(n);
    return b;
}

int read_from_memory(void* context, uint8_t* buffer, unsigned size) {
    auto* m = static_cast<MemoryReader*>(context);
    // A call yields at most the smallest of the request, the chunk limit and what remains; at the
    // end that is 0.
    size_t n = std::min({static_cast<size_t>(size), m->chunk, m->data->size() - m->at});
    if (n > 0) memcpy(buffer, m->data->data() + m->at, n);   // an empty input has no data()
    m->at += n;
    return static_cast<int>(n);
}

void append_bytes(void* context, const uint8_t* data, unsigned n) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + n);
}

}  // namespace test_support
