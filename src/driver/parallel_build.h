// A build of several files on worker threads, byte for byte the archive one
// thread writes.
#pragma once

namespace sxpak {

struct Deflater;

constexpr int max_jobs = 1024;

// A number of threads from 1 to max_jobs written in decimal; 0 for any other text.
[[nodiscard]] int thread_count_of(const char* text);

// CPUs this process may run on, at least 1.
[[nodiscard]] int usable_cpus();

// Compresses each operand as one member, in order, to the stream output,
// with up to jobs worker threads; d serves the files that must be
// compressed in order. Open and read errors are reported as a one-thread
// build reports them and set exit_status to 1. False, with nothing read,
// when the threads or their memory cannot be had. opened, when not null,
// holds a descriptor open on each operand, or -1 for one to open by name;
// each is closed once read.
[[nodiscard]] bool build_members_parallel(Deflater& d, char* const* operands, int count, int jobs, int level,
                                          const int* opened = nullptr);

// Compresses the open file as one member to the stream output; a large
// regular file on jobs threads, with the one-thread bytes.
void compress_operand(Deflater& d, int in, int jobs, int level);

}  // namespace sxpak
