// Decoding speed of sxpak's inflate against zlib's and libdeflate's, on one
// gzip member per input, made at run time: a tar of /usr/include (text) and
// the largest shared library under /usr/lib/x86_64-linux-gnu (binary).
//
//   inflate_bench [seconds per measurement, default 2] [input cap in MiB, default none]
//
// Streaming decoders (sxpak, zlib) read the member from a temporary file in
// 32 KiB reads, check the CRC and length, and write to /dev/null. libdeflate
// decodes whole buffers only: it reads the whole file, decodes it into one
// buffer and writes that, as its gunzip program does. A second table puts
// sxpak's DEFLATE engine alone (memory to memory, no CRC) beside
// libdeflate's raw decoder.
//
//   inflate_bench --zlib-gunzip FILE
//
// decodes one gzip file to standard output with zlib, 32 KiB at a time: the
// zlib peer for whole-process measurements.
#include <zlib.h>
#if SXPAK_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "inflate/inflate.h"
#include "gzstream/decompress.h"
#include "gzstream/member_header.h"
#include "gzstream/stream.h"

namespace {

// The stream these read and write through, as the driver's run does.
sxpak::StreamState stream;

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Processor time of this process: a loaded machine slows every decoder
// alike, but waiting for a processor is not counted.
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Bytes read_whole(const std::string& path, size_t cap) {
    Bytes data;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return data;
    uint8_t block[1 << 16];
    ssize_t got;
    while (data.size() < cap && (got = read(fd, block, sizeof block)) > 0) data.insert(data.end(), block, block + got);
    close(fd);
    if (data.size() > cap) data.resize(cap);
    return data;
}

void write_whole(const std::string& path, const Bytes& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        perror(path.c_str());
        exit(1);
    }
    close(fd);
}

Bytes gzip_level9(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.next_out = out.data();
    size_t left_in = data.size();
    size_t produced = 0;
    int rc;
    do {
        // avail_in is 32 bits wide: feed large inputs in pieces.
        uInt chunk = left_in > (1u << 30) ? (1u << 30) : static_cast<uInt>(left_in);
        z.avail_in = chunk;
        z.avail_out = static_cast<uInt>(out.size() - produced > (1u << 30) ? (1u << 30) : out.size() - produced);
        rc = deflate(&z, chunk == left_in ? Z_FINISH : Z_NO_FLUSH);
        left_in -= chunk - z.avail_in;
        produced = static_cast<size_t>(z.next_out - out.data());
    } while (rc == Z_OK);
    deflateEnd(&z);
    out.resize(produced);
    return out;
}

std::string largest_library() {
    const char* dir = "/usr/lib/x86_64-linux-gnu";
    std::string best;
    off_t best_size = 0;
    DIR* d = opendir(dir);
    if (d == nullptr) return best;
    while (dirent* e = readdir(d)) {
        if (strstr(e->d_name, ".so") == nullptr) continue;
        std::string path = std::string(dir) + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > best_size) {
            best = path;
            best_size = st.st_size;
        }
    }
    closedir(d);
    return best;
}

// One decode with sxpak's member reader and decoder; returns the output size.
int64_t sxpak_decode(const std::string& member_path, int null_fd) {
    int fd = open(member_path.c_str(), O_RDONLY);
    sxpak::stream_begin_input(stream, fd, "bench");
    if (sxpak::read_member_header(stream, {}).status != sxpak::HeaderStatus::ok) exit(1);
    if (sxpak::decompress_member(stream, fd, null_fd) != 0) exit(1);
    close(fd);
    return stream.output_byte_count;
}

// The same job with zlib: 32 KiB reads, gzip wrapper (CRC and length checked).
int64_t zlib_decode_fd(int fd, int out_fd) {
    static uint8_t in[32768];
    static uint8_t out[32768];
    z_stream z{};
    inflateInit2(&z, 31);
    int64_t total = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            ssize_t got = read(fd, in, sizeof in);
            if (got <= 0) exit(1);
            z.next_in = in;
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) exit(1);
        size_t n = sizeof out - z.avail_out;
        if (n > 0 && write(out_fd, out, n) != static_cast<ssize_t>(n)) exit(1);
        total += static_cast<int64_t>(n);
    }
    inflateEnd(&z);
    return total;
}

int64_t zlib_decode(const std::string& member_path, int null_fd) {
    int fd = open(member_path.c_str(), O_RDONLY);
    int64_t total = zlib_decode_fd(fd, null_fd);
    close(fd);
    return total;
}

#if SXPAK_HAVE_LIBDEFLATE
// libdeflate's way: the whole file in, the whole output out (its size taken
// from the trailer), CRC and length checked by the library.
int64_t libdeflate_decode(const std::string& member_path, int null_fd) {
    Bytes member = read_whole(member_path, SIZE_MAX);
    if (member.size() < 18) exit(1);
    size_t size = member[member.size() - 4] | member[member.size() - 3] << 8 | member[member.size() - 2] << 16 |
                  static_cast<size_t>(member[member.size() - 1]) << 24;
    Bytes out(size);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t produced = 0;
    if (libdeflate_gzip_decompress(d, member.data(), member.size(), out.data(), out.size(), &produced) !=
        LIBDEFLATE_SUCCESS)
        exit(1);
    libdeflate_free_decompressor(d);
    if (write(null_fd, out.data(), produced) != static_cast<ssize_t>(produced)) exit(1);
    return static_cast<int64_t>(produced);
}
#endif

// Engines alone: raw DEFLATE in memory, decoded output not checked or written.
size_t engine_output_size;

struct RawJob {
    const Bytes* raw;
    int64_t produced;
};
RawJob raw_job;

int no_more_input(sxpak::InflateSource*) { return -1; }
void count_output(sxpak::InflateSink*, const uint8_t*, size_t n) { raw_job.produced += static_cast<int64_t>(n); }

int64_t sxpak_engine(const std::string&, int) {
    static sxpak::Inflater inflater;
    static uint8_t window[sxpak::inflate_window_size + sxpak::inflate_window_slack];
    raw_job.produced = 0;
    sxpak::InflateSource source{raw_job.raw->data(), 0, static_cast<unsigned>(raw_job.raw->size()), no_more_input,
                                nullptr};
    sxpak::InflateSink sink{window, count_output, nullptr};
    if (sxpak::inflate_stream(inflater, source, sink) != sxpak::inflate_ok) exit(1);
    return raw_job.produced;
}

#if SXPAK_HAVE_LIBDEFLATE
int64_t libdeflate_engine(const std::string&, int) {
    static Bytes out;
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (out.size() < engine_output_size) out.resize(engine_output_size);
    size_t produced = 0;
    if (libdeflate_deflate_decompress(d, raw_job.raw->data(), raw_job.raw->size(), out.data(), out.size(),
                                      &produced) != LIBDEFLATE_SUCCESS)
        exit(1);
    return static_cast<int64_t>(produced);
}
#endif

using Decoder = int64_t (*)(const std::string&, int);

// Best rate of each decoder in MB/s of processor time, the runs alternating
// so that all see the same machine load.
void best_rates(const std::string& member_path, int null_fd, int64_t expected, double seconds, const Decoder* decoders,
                int count, double* rates) {
    for (int k = 0; k < count; ++k) rates[k] = 0;
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    int runs = 0;
    do {
        for (int k = 0; k < count; ++k) {
            double t0 = cpu_seconds();
            int64_t produced = decoders[k](member_path, null_fd);
            double s = cpu_seconds() - t0;
            if (produced != expected) {
                fprintf(stderr, "decoded %lld bytes, expected %lld\n", static_cast<long long>(produced),
                        static_cast<long long>(expected));
                exit(1);
            }
            double rate = static_cast<double>(produced) / s / 1e6;
            if (rate > rates[k]) rates[k] = rate;
        }
        ++runs;
    } while (Clock::now() < until || runs < 3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--zlib-gunzip") == 0) {
        int fd = open(argv[2], O_RDONLY);
        if (fd < 0) {
            perror(argv[2]);
            return 1;
        }
        return zlib_decode_fd(fd, STDOUT_FILENO) >= 0 ? 0 : 1;
    }
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    size_t cap = argc > 2 ? static_cast<size_t>(atof(argv[2]) * 1048576) : SIZE_MAX;

    char dir_pattern[] = "/tmp/sxpak-bench-XXXXXX";
    if (mkdtemp(dir_pattern) == nullptr) return 1;
    std::string dir = dir_pattern;
    std::string tar_path = dir + "/include.tar";
    std::string command = "tar cf '" + tar_path + "' -C /usr include 2>/dev/null";
    if (system(command.c_str()) != 0 && access(tar_path.c_str(), R_OK) != 0) return 1;

    struct Input {
        const char* label;
        std::string path;
    } inputs[] = {{"text (tar of /usr/include)", tar_path}, {"binary", largest_library()}};

    int null_fd = open("/dev/null", O_WRONLY);
    strcpy(stream.output_name, "/dev/null");
    for (const Input& input : inputs) {
        Bytes data = read_whole(input.path, cap);
        if (data.empty()) continue;
        Bytes member = gzip_level9(data);
        std::string member_path = dir + "/member.gz";
        write_whole(member_path, member);
        auto expected = static_cast<int64_t>(data.size());
        printf("%s: %s\n  %.1f MB -> %.1f MB gzip -9\n", input.label, input.path.c_str(), data.size() / 1e6,
               member.size() / 1e6);

        // gzip member: file in, CRC and length checked, output to /dev/null.
        const Decoder members[] = {sxpak_decode, zlib_decode,
#if SXPAK_HAVE_LIBDEFLATE
                                   libdeflate_decode
#endif
        };
        constexpr int member_decoders = sizeof members / sizeof members[0];
        double rates[3];
        best_rates(member_path, null_fd, expected, 2 * seconds, members, member_decoders, rates);
        printf("  member: sxpak %.0f MB/s, zlib %.0f MB/s", rates[0], rates[1]);
        if (member_decoders > 2) printf(", libdeflate %.0f MB/s", rates[2]);
        printf("\n    sxpak/zlib %.2fx", rates[0] / rates[1]);
        if (member_decoders > 2) printf(", sxpak/libdeflate %.2fx", rates[0] / rates[2]);
        printf("\n");

        // Engines alone, memory to memory, no CRC.
        Bytes raw(member.begin() + 10, member.end() - 8);
        raw_job.raw = &raw;
#if SXPAK_HAVE_LIBDEFLATE
        const Decoder engines[] = {sxpak_engine, libdeflate_engine};
#else
        const Decoder engines[] = {sxpak_engine};
#endif
        constexpr int engine_decoders = sizeof engines / sizeof engines[0];
        engine_output_size = data.size();
        best_rates(member_path, null_fd, expected, seconds, engines, engine_decoders, rates);
        printf("  engine alone: sxpak %.0f MB/s", rates[0]);
        if (engine_decoders > 1) printf(", libdeflate %.0f MB/s, sxpak/libdeflate %.2fx", rates[1], rates[0] / rates[1]);
        printf("\n");
        unlink(member_path.c_str());
    }
    unlink(tar_path.c_str());
    rmdir(dir.c_str());
    return 0;
}
