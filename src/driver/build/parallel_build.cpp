#include "driver/build/parallel_build.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "base/shared_word.h"
#include "deflate/deflater.h"
#include "driver/common/progress.h"
#include "driver/common/settings.h"
#include "gzstream/compress.h"
#include "gzstream/stream.h"
#include "parallel/work_queue.h"

namespace sxpak {

namespace {

// A file of at most this many bytes is read whole into the window before the
// window ever slides, so the window it leaves is its bytes over the earlier
// window: the next member's view of it is known before the file is
// compressed. A larger one is compressed in order on the main thread.
constexpr unsigned small_input_limit = slide_at;

// The compressor may read this far past the end of its input; those bytes
// are the window an earlier member left.
constexpr unsigned window_tail = lz_window_slack;

// The largest member of a small input: stored blocks at worst, a few bytes
// each, and a header with at most a full name.
constexpr size_t member_bound = small_input_limit + 4096 + stream_name_size + 32;

struct Job {
    const char* name;
    int open_error;
    uint8_t* input;  // lz_window_size bytes
    unsigned length;
    int read_error;  // the read that ended the input, 0 at end of file
    uint8_t tail[window_tail];
    uint32_t size_base;
    uint8_t* out;  // member_bound + sink_slack bytes
    size_t out_length;
    MemberResult result;
    uint32_t done;  // shared: set by the worker
};

// Small files as jobs of the work queue, job k in ring slot k % capacity;
// each thread compresses with its own Deflater (the main thread's is
// deflaters[0]).
struct Pool {
    WorkQueue queue;
    Job* ring;
    uint32_t capacity;
    uint32_t committed;     // jobs written out (main thread only)
    BuildJobs build;
    uint32_t mtime;         // MTIME of every member
    Deflater** deflaters;   // by worker number
    StreamState* stream;    // the archive's output and the input byte count
};

// A read error cut the member short: the member stays well-formed with the
// bytes read before it, but the file is incomplete, so the build fails.
void report_read_error(const char* name, int error) {
    if (error == 0) return;
    report_file_error(name, error);
    diagnostics.exit_status = 1;
}

// The bytes read ahead of the compressor, then what the read after them gave.
struct PrefixSource {
    ByteSource source;
    const uint8_t* data;
    unsigned left;
    int error;
    const ByteSource* rest;  // the rest of the file, or null when it has ended
};

int read_prefix(void* context, uint8_t* buffer, unsigned size) {
    auto* p = static_cast<PrefixSource*>(context);
    if (p->left > 0) {
        unsigned n = size < p->left ? size : p->left;
        memcpy(buffer, p->data, n);
        p->data += n;
        p->left -= n;
        return static_cast<int>(n);
    }
    if (p->error != 0) {
        errno = p->error;
        return -1;
    }
    return p->rest != nullptr ? p->rest->read(p->rest->context, buffer, size) : 0;
}

// The sink's buffer is the job's output, large enough for the whole member:
// the only write is the final flush, of everything from its start.
void write_to_job(void* context, const uint8_t*, unsigned n) { static_cast<Job*>(context)->out_length = n; }

void run_job(Deflater& d, Job& job, int level, uint32_t mtime) {
    memcpy(d.lazy.window + job.length, job.tail, window_tail);
    PrefixSource prefix{{read_prefix, nullptr}, job.input, job.length, job.read_error, nullptr};
    prefix.source.context = &prefix;
    ByteSink sink = {job.out, member_bound, 0, write_to_job, &job};
    MemberParams params = {job.name, mtime, job.size_base, level};
    (void)deflate_member(d, prefix.source, sink, params, job.result);
}

// Compresses job k and marks it done, on whichever thread claimed it.
void work_on(void* context, uint32_t k, unsigned worker) {
    Pool& pool = *static_cast<Pool*>(context);
    Job& job = pool.ring[k % pool.capacity];
    if (job.open_error == 0) run_job(*pool.deflaters[worker], job, pool.build.level, pool.mtime);
    work_signal(pool.queue, job.done, 1);
}

// Writes out the oldest job once it is done; with wait false only when it
// already is. While it waits, the main thread runs jobs itself, so that
// the workers and it fill the processors without one thread too many.
// False when there was nothing to write.
bool commit_next(Pool& pool, bool wait) {
    if (pool.committed == work_dispatched(pool.queue)) return false;
    Job& job = pool.ring[pool.committed % pool.capacity];
    if (load_acquire(job.done) == 0) {
        if (!wait) return false;
        work_wait_while(pool.queue, job.done, 0);
    }

    if (job.open_error != 0) {
        report_file_error(job.name, job.open_error);
        diagnostics.exit_status = 1;  // the archive lacks a file that was asked for
    } else {
        StreamState& s = *pool.stream;
        write_fully(s, s.output_fd, job.out, job.out_length);
        s.output_byte_count += static_cast<int64_t>(job.out_length);
        report_read_error(job.name, job.result.read_error);
    }
    pool.committed++;
    return true;
}

void dispatch(Pool& pool, Job& job) {
    store_release(job.done, 0);
    work_dispatch(pool.queue, 1);
}

// The start of a file, read before it is known how it is compressed.
struct FileStart {
    const uint8_t* data;
    unsigned length;
    int error;   // the read that ended the file, 0 at its end or when it goes on
    bool ended;  // the file ended or a read failed within the start
};

// Reads from the file until buffer holds size bytes, the file ends or a
// read fails.
FileStart read_start(const FileSource& file, uint8_t* buffer, unsigned size) {
    FileStart start = {buffer, 0, 0, false};
    while (start.length < size) {
        int got = file.source.read(file.source.context, buffer + start.length, size - start.length);
        if (got <= 0) {
            start.error = got < 0 ? (errno != 0 ? errno : EIO) : 0;
            start.ended = true;
            break;
        }
        start.length += static_cast<unsigned>(got);
    }
    return start;
}

// Pieces of one large file: the threads' symbol lists and the input held
// stay within a few MiB per thread.
constexpr uint64_t large_piece = 256u << 10;

// The rest of a file whose first length bytes are in prefix: on jobs
// threads when it is a regular file large enough to split.
void compress_after_start(StreamState& s, Deflater& d, const FileSource& file, const FileStart& start,
                          BuildJobs build) {
    struct stat st;
    int read_error = 0;
    if (!start.ended && build.threads > 1 && fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) >= parallel_min_input_at(level_at(build.level))) {
        MemberTarget target = {&s, s.output_fd, build.level};
        LargeInput input = {start.data, start.length, &file.source, static_cast<uint64_t>(st.st_size),
                            static_cast<unsigned>(build.threads), large_piece};
        if (compress_member_parallel(target, d, input, read_error)) {
            report_read_error(s.input_name, read_error);
            return;
        }
    }
    PrefixSource rest{{read_prefix, nullptr}, start.data, start.length, start.error,
                      start.ended ? nullptr : &file.source};
    rest.source.context = &rest;
    report_read_error(s.input_name, compress_member_from(s, d, rest.source, s.output_fd, build.level));
}

// One operand: a job for the workers when it is small, else compressed here
// once every earlier member is out.
void take_operand(Pool& pool, Deflater& d, const char* name, int opened) {
    StreamState& s = *pool.stream;
    Job& job = pool.ring[work_dispatched(pool.queue) % pool.capacity];
    job.name = name;
    job.open_error = 0;
    int in = opened >= 0 ? opened : open(name, O_RDONLY);
    if (in < 0) {
        job.open_error = errno;
        dispatch(pool, job);
        return;
    }
    snprintf(s.input_name, sizeof s.input_name, "%s", name);
    progress_begin_file(in, 0);
    FileSource file;
    file_source_init(file, in, &s);
    FileStart start = read_start(file, job.input, lz_window_size);
    job.length = start.length;
    job.read_error = start.error;
    if (start.ended && job.length <= small_input_limit) {
        progress_end();
        close(in);
        // The window this member leaves is its input over the one before.
        memcpy(job.tail, d.lazy.window + job.length, window_tail);
        memcpy(d.lazy.window, job.input, job.length);
        job.size_base = static_cast<uint32_t>(s.input_byte_count);
        s.input_byte_count += job.length;
        dispatch(pool, job);
        return;
    }
    while (commit_next(pool, true)) {
    }
    compress_after_start(s, d, file, start, pool.build);
    progress_end();
    close(in);
}

}  // namespace

void compress_operand(StreamState& s, Deflater& d, int in, BuildJobs build) {
    FileSource file;
    file_source_init(file, in, &s);
    if (build.threads < 2) {
        report_read_error(s.input_name, compress_member_from(s, d, file.source, s.output_fd, build.level));
        return;
    }
    uint8_t buffer[lz_window_size];
    compress_after_start(s, d, file, read_start(file, buffer, lz_window_size), build);
}

int thread_count_of(const char* text) {
    int n = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9' && n <= max_jobs) n = n * 10 + (*p++ - '0');
    return p != text && *p == '\0' && n <= max_jobs ? n : 0;
}

int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

bool build_members_parallel(StreamState& s, Deflater& d, const Operands& operands, BuildJobs build) {
    // The main thread reads the operands and, when it would wait, compresses
    // too: one worker fewer than the threads asked for.
    const int count = operands.count;
    const unsigned workers = static_cast<unsigned>(build.threads - 1 < count ? build.threads - 1 : count);
    Pool pool{};
    work_init(pool.queue, work_on, &pool);
    pool.capacity = (workers + 1) * 4;
    pool.build = build;
    pool.mtime = s.member_time;
    pool.stream = &s;
    pool.ring = static_cast<Job*>(calloc(pool.capacity, sizeof(Job)));
    pool.deflaters = static_cast<Deflater**>(calloc(workers + 1, sizeof(Deflater*)));
    bool ready = pool.ring != nullptr && pool.deflaters != nullptr;
    for (unsigned k = 0; ready && k < pool.capacity; k++) {
        pool.ring[k].input = static_cast<uint8_t*>(malloc(lz_window_size));
        pool.ring[k].out = static_cast<uint8_t*>(malloc(member_bound + sink_slack));
        ready = pool.ring[k].input != nullptr && pool.ring[k].out != nullptr;
    }
    for (unsigned k = 0; ready && k <= workers; k++) {
        pool.deflaters[k] = deflater_create();
        ready = pool.deflaters[k] != nullptr && deflater_reserve(*pool.deflaters[k], build.level);
    }
    const unsigned started = ready ? work_start(pool.queue, workers) : 0;
    if (started > 0) {
        for (int i = 0; i < count; i++) {
            if (work_dispatched(pool.queue) - pool.committed == pool.capacity) (void)commit_next(pool, true);
            take_operand(pool, d, operands.names[i], operands.opened != nullptr ? operands.opened[i] : -1);
            while (commit_next(pool, false)) {
            }
        }
        while (commit_next(pool, true)) {
        }
    }
    work_close(pool.queue);

    for (unsigned k = 0; pool.ring != nullptr && k < pool.capacity; k++) {
        free(pool.ring[k].input);
        free(pool.ring[k].out);
    }
    for (unsigned k = 0; pool.deflaters != nullptr && k <= workers; k++) deflater_free(pool.deflaters[k]);
    free(pool.ring);
    free(pool.deflaters);
    return started > 0;
}

}  // namespace sxpak
