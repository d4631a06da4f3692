// A build of several files on worker threads, byte for byte the archive one
// thread writes.
#pragma once

namespace sxpak {

struct Deflater;
struct StreamState;

constexpr int max_jobs = 1024;

// A number of threads from 1 to max_jobs written in decimal; 0 for any other text.
[[nodiscard]] int thread_count_of(const char* text);

// CPUs this process may run on, at least 1.
[[nodiscard]] int usable_cpus();

// The threads a build may use and the level it compresses at.
struct BuildJobs {
    int threads;
    int level;
};

// The file operands of a build: names, and when opened is not null, a
// descriptor open on each, or -1 for one to open by name; each is closed
// once read.
struct Operands {
    char* const* names;
    int count;
    const int* opened;
};

// Compresses each operand as one member, in order, to the stream's output,
// with up to build.threads threads; d serves the files that must be
// compressed in order. Open and read errors are reported as a one-thread
// build reports them and set exit_status to 1. False, with nothing read,
// when the threads or their memory cannot be had.
[[nodiscard]] bool build_members_parallel(StreamState& s, Deflater& d, const Operands& operands, BuildJobs build);

// Compresses the open file as one member to the stream's output; a large
// regular file on build.threads threads, with the one-thread bytes.
void compress_operand(StreamState& s, Deflater& d, int in, BuildJobs build);

}  // namespace sxpak
