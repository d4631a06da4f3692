#include "driver/parallel_build.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "base/shared_word.h"
#include "deflate/deflater.h"
#include "driver/progress.h"
#include "driver/settings.h"
#include "gzstream/compress.h"
#include "gzstream/stream.h"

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

// In the count of jobs handed out: no more will come.
constexpr uint32_t closing_bit = 0x80000000u;

// The threads meet on two kinds of words, the count of jobs handed out and
// each job's done flag, each with a count of its sleepers so that a change
// wakes no one when no one sleeps; the mutex and condition variables of the
// thread library would add several KiB to every archive's preamble.
struct Pool {
    Job* ring;
    uint32_t capacity;
    uint32_t claimed;       // shared: jobs claimed by the workers or the main thread
    uint32_t dispatched;    // shared: jobs ready, and closing_bit at the end
    uint32_t idle_workers;  // shared: workers asleep on dispatched
    uint32_t main_asleep;   // shared: 1 while the main thread sleeps on a job
    uint32_t committed;     // jobs written out (main thread only)
    BuildJobs build;
    uint32_t mtime;        // MTIME of every member
    Deflater* helper;      // the main thread's, for the jobs it takes itself
    StreamState* stream;   // the archive's output and the input byte count
};

// A read error cut the member short: the member stays well-formed with the
// bytes read before it, but the file is incomplete, so the build fails.
void report_read_error(const char* name, int error) {
    if (error == 0) return;
    report("%s: %s\n", name, strerror(error));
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

// Compresses job k with d and marks it done, on whichever thread claimed it.
void work_on(Pool& pool, uint32_t k, Deflater& d) {
    Job& job = pool.ring[k % pool.capacity];
    if (job.open_error == 0) run_job(d, job, pool.build.level, pool.mtime);
    set_and_wake(job.done, 1, pool.main_asleep);
}

struct Worker {
    Pool* pool;
    Deflater* deflater;
    pthread_t thread;
};

void* worker_main(void* argument) {
    auto* w = static_cast<Worker*>(argument);
    Pool& pool = *w->pool;
    for (;;) {
        uint32_t k = __atomic_fetch_add(&pool.claimed, 1, __ATOMIC_RELAXED);
        for (;;) {
            uint32_t word = load_acquire(pool.dispatched);
            if ((word & ~closing_bit) > k) break;
            if (word & closing_bit) return nullptr;
            sleep_while(pool.dispatched, word, pool.idle_workers);
        }
        work_on(pool, k, *w->deflater);
    }
}

// Runs the next dispatched job that no worker has claimed, on the main
// thread; false when there is none.
bool help_with_job(Pool& pool) {
    uint32_t k = __atomic_load_n(&pool.claimed, __ATOMIC_RELAXED);
    do {
        if (k >= (load_acquire(pool.dispatched) & ~closing_bit)) return false;
    } while (!__atomic_compare_exchange_n(&pool.claimed, &k, k + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    work_on(pool, k, *pool.helper);
    return true;
}

// Writes out the oldest job once it is done; with wait false only when it
// already is. While it waits, the main thread runs jobs itself, so that
// the workers and it fill the processors without one thread too many.
// False when there was nothing to write.
bool commit_next(Pool& pool, bool wait) {
    uint32_t dispatched = load_acquire(pool.dispatched) & ~closing_bit;
    if (pool.committed == dispatched) return false;
    Job& job = pool.ring[pool.committed % pool.capacity];
    while (load_acquire(job.done) == 0) {
        if (!wait) return false;
        if (!help_with_job(pool)) sleep_while(job.done, 0, pool.main_asleep);
    }

    if (job.open_error != 0) {
        report("%s: %s\n", job.name, strerror(job.open_error));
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
    add_and_wake(pool.dispatched, 1, pool.idle_workers);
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
    Job& job = pool.ring[load_acquire(pool.dispatched) % pool.capacity];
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
    const int level = build.level;
    int workers = build.threads - 1 < count ? build.threads - 1 : count;
    Pool pool{};
    pool.capacity = static_cast<uint32_t>(workers + 1) * 4;
    pool.build = build;
    pool.mtime = s.member_time;
    pool.stream = &s;
    pool.ring = static_cast<Job*>(calloc(pool.capacity, sizeof(Job)));
    auto* crew = static_cast<Worker*>(calloc(static_cast<size_t>(workers), sizeof(Worker)));
    bool ready = pool.ring != nullptr && crew != nullptr;
    for (unsigned k = 0; ready && k < pool.capacity; k++) {
        pool.ring[k].input = static_cast<uint8_t*>(malloc(lz_window_size));
        pool.ring[k].out = static_cast<uint8_t*>(malloc(member_bound + sink_slack));
        ready = pool.ring[k].input != nullptr && pool.ring[k].out != nullptr;
    }
    pool.helper = ready ? deflater_create() : nullptr;
    ready = pool.helper != nullptr && deflater_reserve(*pool.helper, level);
    for (int k = 0; ready && k < workers; k++) {
        crew[k].pool = &pool;
        crew[k].deflater = deflater_create();
        ready = crew[k].deflater != nullptr && deflater_reserve(*crew[k].deflater, level);
    }
    int started = 0;
    while (ready && started < workers) {
        if (pthread_create(&crew[started].thread, nullptr, worker_main, &crew[started]) != 0) break;
        started++;
    }

    if (started > 0) {
        for (int i = 0; i < count; i++) {
            if (load_acquire(pool.dispatched) - pool.committed == pool.capacity)
                (void)commit_next(pool, true);
            take_operand(pool, d, operands.names[i], operands.opened != nullptr ? operands.opened[i] : -1);
            while (commit_next(pool, false)) {
            }
        }
        while (commit_next(pool, true)) {
        }
    }
    __atomic_fetch_or(&pool.dispatched, closing_bit, __ATOMIC_RELEASE);
    wake_all(pool.dispatched);
    for (int k = 0; k < started; k++) pthread_join(crew[k].thread, nullptr);

    for (unsigned k = 0; pool.ring != nullptr && k < pool.capacity; k++) {
        free(pool.ring[k].input);
        free(pool.ring[k].out);
    }
    for (int k = 0; crew != nullptr && k < workers; k++) deflater_free(crew[k].deflater);
    deflater_free(pool.helper);
    free(pool.ring);
    free(crew);
    return started > 0;
}

}  // namespace sxpak
