// The input is a set of files (the bytes between 0xFF 0xFE pairs, the first
// byte choosing the number of threads): a build of them on several threads
// must write exactly the archive of the one-thread build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "base/diagnostics.h"
#include "deflate/deflater.h"
#include "driver/build/parallel_build.h"
#include "driver/common/settings.h"
#include "gzstream/compress.h"
#include "gzstream/stream.h"

namespace {

// Made on the first input and reused; each input rewrites its files there as f0, f1 and so on.
std::string scratch;

// Writes each path as a level-9 gzip member into a memory file, either in operand order on one
// thread (jobs of 1) or through the parallel build, and returns the whole archive.
std::vector<uint8_t> build(const std::vector<std::string>& paths, int jobs) {
    using namespace sxpak;
    int out = memfd_create("archive", 0);
    if (out < 0) abort();
    // Both builds share the stream, so its counts are zeroed first and neither build inherits the
    // other's totals.
    stream.input_byte_count = 0;
    stream.output_byte_count = 0;
    stream.output_fd = out;
    Deflater* d = deflater_create();
    if (d == nullptr) abort();
    std::vector<char*> operands;
    for (const auto& p : paths) operands.push_back(const_cast<char*>(p.c_str()));
    if (jobs > 1) {
        if (!build_members_parallel(stream, *d, Operands{operands.data(), static_cast<int>(operands.size()), nullptr}, BuildJobs{jobs, 9})) abort();
    } else {
        for (char* name : operands) {
            snprintf(stream.input_name, sizeof stream.input_name, "%s", name);
            int in = open(name, O_RDONLY);
            if (in < 0) abort();
            compress_member(stream, *d, in, out, 9);
            close(in);
        }
    }
    deflater_free(d);
    // The size is the file's end offset, and pread reads from offset 0, so the write position left
    // by the build does not matter.
    std::vector<uint8_t> bytes(static_cast<size_t>(lseek(out, 0, SEEK_END)));
    if (pread(out, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) abort();
    close(out);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (scratch.empty()) {
        char pattern[] = "/tmp/sxpak-build-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        scratch = pattern;
    }
    // Ranges from 2 to 5, so the compared build always uses several threads.
    int jobs = 2 + data[0] % 4;
    std::vector<std::string> paths;
    size_t start = 1;
    // Cuts at the end of the input or at an 0xFF 0xFE pair, up to 16 files; for example 03 'a' FF
    // FE 'b' gives "a" and "b".
    for (size_t k = 1; k <= size && paths.size() < 16; k++) {
        bool cut = k == size || (data[k] == 0xFF && k + 1 < size && data[k + 1] == 0xFE);
        if (!cut) continue;
        std::string path = scratch + "/f" + std::to_string(paths.size());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, data + start, k - start) != static_cast<ssize_t>(k - start)) abort();
        close(fd);
        paths.push_back(path);
        // Together with the k++ below and the loop's own increment, this skips past the pair.
        start = k + 2;
        k++;
    }
    if (build(paths, 1) != build(paths, jobs)) abort();
    return 0;
}
