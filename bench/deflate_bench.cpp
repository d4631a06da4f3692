// Compression speed of sxpak's engine against zlib -9 and, when it is
// installed, libdeflate -9, on the same inputs in one run: the first 64 MiB
// of a tar of /usr/include made now (text-like) and of the largest shared
// library under /usr/lib/x86_64-linux-gnu (binary). Each peer writes a gzip
// member, so the CRC is part of everyone's work. Times are the thread's CPU
// time (reads and writes included), which other load on the machine
// disturbs less than the clock on the wall.
// Usage: deflate_bench [FILE...]   (files, whole, replace the two default inputs)
//        deflate_bench --zlib-gzip FILE   (zlib -9 to standard output, for whole-process timing)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>
#if SXPAK_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "deflate/deflater.h"
#include "gzstream/compress.h"
#include "gzstream/stream.h"

namespace {

// The stream these read and write through, as the driver's run does.
sxpak::StreamState stream;

constexpr size_t default_input_size = size_t{64} << 20;
constexpr int repeats = 3;  // the fastest of these runs counts

struct Result {
    double seconds = 0;
    uint64_t out_bytes = 0;
};

std::string largest_library;
off_t largest_size = 0;
std::string scratch_dir;

int note_library(const char* path, const struct stat* st, int type, FTW*) {
    if (type == FTW_F && S_ISREG(st->st_mode) && strstr(path, ".so") != nullptr && st->st_size > largest_size) {
        largest_size = st->st_size;
        largest_library = path;
    }
    return 0;
}

bool read_whole(const std::string& path, std::vector<uint8_t>& data, size_t limit) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    static uint8_t chunk[1 << 16];
    size_t n;
    data.clear();
    while (data.size() < limit && (n = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + std::min(n, limit - data.size()));
    fclose(f);
    return true;
}

double cpu_now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double elapsed(double t0) { return cpu_now() - t0; }

// sxpak reads its input from a file, as a build does.
Result run_sxpak(const std::string& path) {
    int in = open(path.c_str(), O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) {
        perror(path.c_str());
        exit(1);
    }
    snprintf(stream.input_name, sizeof stream.input_name, "%s", path.c_str());
    int64_t before = stream.output_byte_count;
    static sxpak::Deflater* deflater = sxpak::deflater_create();
    double t0 = cpu_now();
    sxpak::compress_member(stream, *deflater, in, out);
    Result r{elapsed(t0), static_cast<uint64_t>(stream.output_byte_count - before)};
    close(in);
    close(out);
    return r;
}

Result run_zlib(const std::vector<uint8_t>& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) exit(1);
    static uint8_t out[1 << 16];
    uint64_t total = 0;
    double t0 = cpu_now();
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    int rc;
    do {
        z.next_out = out;
        z.avail_out = sizeof out;
        rc = deflate(&z, Z_FINISH);
        total += sizeof out - z.avail_out;
    } while (rc == Z_OK || rc == Z_BUF_ERROR);
    double seconds = elapsed(t0);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) exit(1);
    return {seconds, total};
}

#if SXPAK_HAVE_LIBDEFLATE
Result run_libdeflate(const std::vector<uint8_t>& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    if (c == nullptr) exit(1);
    std::vector<uint8_t> out(libdeflate_gzip_compress_bound(c, data.size()));
    double t0 = cpu_now();
    size_t n = libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size());
    double seconds = elapsed(t0);
    libdeflate_free_compressor(c);
    if (n == 0) exit(1);
    return {seconds, n};
}
#endif

template <typename Run>
Result fastest(Run run) {
    Result best = run();
    for (int k = 1; k < repeats; k++) {
        Result r = run();
        if (r.seconds < best.seconds) best = r;
    }
    return best;
}

void line(const char* name, double mb, const Result& r) {
    printf("  %-14s %7.2f MB/s  %12llu bytes\n", name, mb / r.seconds, static_cast<unsigned long long>(r.out_bytes));
}

void bench(const char* label, const std::string& path, size_t limit) {
    std::vector<uint8_t> data;
    if (!read_whole(path, data, limit) || data.size() > 0xFFFFFFFFu) {
        fprintf(stderr, "cannot use %s\n", path.c_str());
        return;
    }
    // sxpak gets the same bytes from a file of its own.
    std::string input = scratch_dir + "/input";
    FILE* f = fopen(input.c_str(), "wb");
    if (f == nullptr || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        perror(input.c_str());
        exit(1);
    }
    double mb = static_cast<double>(data.size()) / 1e6;
    Result s = fastest([&] { return run_sxpak(input); });
    Result z = fastest([&] { return run_zlib(data); });
    unlink(input.c_str());

    printf("%-7s %s (%.1f MB)\n", label, path.c_str(), mb);
    line("sxpak", mb, s);
    line("zlib -9", mb, z);
    printf("    sxpak/zlib:        throughput %.2fx  size %.4f\n", z.seconds / s.seconds,
           static_cast<double>(s.out_bytes) / static_cast<double>(z.out_bytes));
#if SXPAK_HAVE_LIBDEFLATE
    Result l = fastest([&] { return run_libdeflate(data); });
    line("libdeflate -9", mb, l);
    printf("    sxpak/libdeflate:  throughput %.2fx  size %.4f\n", l.seconds / s.seconds,
           static_cast<double>(s.out_bytes) / static_cast<double>(l.out_bytes));
#endif
}

}  // namespace

// zlib -9 as a whole process for bench/whole_process.sh: FILE to a gzip
// member on standard output.
int zlib_gzip_file(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
    static uint8_t in[1 << 16];
    static uint8_t out[1 << 16];
    int flush = Z_NO_FLUSH;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
            ssize_t got = read(fd, in, sizeof in);
            if (got < 0) {
                perror(path);
                return 1;
            }
            if (got == 0) flush = Z_FINISH;
            z.next_in = in;
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        rc = deflate(&z, flush);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return 1;
        size_t n = sizeof out - z.avail_out;
        if (n > 0 && write(STDOUT_FILENO, out, n) != static_cast<ssize_t>(n)) {
            perror("standard output");
            return 1;
        }
    }
    deflateEnd(&z);
    close(fd);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--zlib-gzip") == 0) return zlib_gzip_file(argv[2]);
    char dir[] = "/tmp/sxpak-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    scratch_dir = dir;
    if (argc > 1) {
        for (int i = 1; i < argc; i++) bench("file", argv[i], SIZE_MAX);
        rmdir(dir);
        return 0;
    }
    std::string tar = scratch_dir + "/include.tar";
    std::string command = "tar cf '" + tar + "' -C /usr include 2>/dev/null";
    if (system(command.c_str()) != 0) fprintf(stderr, "tar reported errors; using what it wrote\n");
    bench("text", tar, default_input_size);
    unlink(tar.c_str());

    nftw("/usr/lib/x86_64-linux-gnu", note_library, 32, FTW_PHYS);
    if (largest_library.empty()) {
        fprintf(stderr, "no shared library found\n");
        rmdir(dir);
        return 1;
    }
    bench("binary", largest_library, default_input_size);
    rmdir(dir);
    return 0;
}
