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
#include "deflate/lazy/window_trail.h"
#include "driver/build/job_arena.h"
#include "driver/common/progress.h"
#include "driver/common/settings.h"
#include "gzstream/compress.h"
#include "gzstream/stream.h"
#include "parallel/work_queue.h"

namespace sxpak {

namespace {

// A file is compressed on any thread once it is read whole: its member
// depends on the earlier members only through their sizes and the window
// they leave, which follows from their bytes (deflate/lazy/window_trail.h).
// Each job has buffers of its file's size, within the budget, so that a
// long job holds up the writing of few bytes, not of few files. A file of
// unknown size is read up to a window: a longer one is compressed in order,
// its first read the window's.
constexpr size_t base_room = lz_window_size;

// The largest member of an input of length bytes: no block takes more than
// its fixed codes, at most 9 bits a byte, and a header with at most a full
// name.
constexpr size_t member_bound(size_t length) { return length + length / 8 + length / 256 + stream_name_size + 4096; }

// The buffers of the jobs in flight stay within this many bytes.
constexpr size_t budget_of(int threads) { return (size_t{8} << 20) + (size_t{4} << 20) * static_cast<size_t>(threads); }

struct Job {
    const char* name;
    int open_error;
    uint8_t* input;  // in large
    size_t length;
    int read_error;  // the read that ended the input, 0 at end of file
    uint8_t tail[window_read_past_end];
    uint32_t size_base;
    bool end_open;     // whether the window it leaves waits for its compression
    bool slid_at_end;  // set by the worker when end_open
    uint8_t* out;      // out_room + sink_slack bytes
    size_t out_room;
    size_t out_length;
    MemberResult result;
    uint8_t* large;  // the input and the output
    size_t charge;   // what large gives back to the arena; 0 when it was malloc'ed
    uint32_t done;  // shared: set by the worker
};

// Files as jobs of the work queue, job k in ring slot k % capacity; each
// thread compresses with its own Deflater (the main thread's is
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
    uint8_t* window;        // the window the one-thread build would hold now
    bool follow_window;     // the level reads past the end of its input
    bool end_open;          // the window waits for job open_job's slide
    uint32_t open_job;
    JobArena arena;         // the jobs' buffers, within the budget
    uint8_t* spare;         // base_room bytes to read into when memory is short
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
void write_to_job(void* context, const uint8_t*, unsigned n) {
    auto* job = static_cast<Job*>(context);
    if (n >= job->out_room) abort();  // a member never outgrows its bound
    job->out_length = n;
}

void run_job(Deflater& d, Job& job, int level, uint32_t mtime) {
    if (job.length < own_window_length) memcpy(d.lazy.window + job.length, job.tail, window_read_past_end);
    PrefixSource prefix{{read_prefix, nullptr}, job.input, static_cast<unsigned>(job.length), job.read_error, nullptr};
    prefix.source.context = &prefix;
    ByteSink sink = {job.out, static_cast<unsigned>(job.out_room), 0, write_to_job, &job};
    MemberParams params = {job.name, mtime, job.size_base, level};
    (void)deflate_member(d, prefix.source, sink, params, job.result);
    job.slid_at_end = job.end_open && window_slid_at_end(d.lazy);
}

// Compresses job k and marks it done, on whichever thread claimed it.
void work_on(void* context, uint32_t k, unsigned worker) {
    Pool& pool = *static_cast<Pool*>(context);
    Job& job = pool.ring[k % pool.capacity];
    if (job.open_error == 0) run_job(*pool.deflaters[worker], job, pool.build.level, pool.mtime);
    work_signal(pool.queue, job.done, 1);
}

void release_large(Pool& pool, Job& job) {
    if (job.charge != 0)
        arena_give_back(pool.arena, job.charge);
    else
        free(job.large);
    job.large = nullptr;
    job.charge = 0;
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
    if (pool.end_open && pool.open_job == pool.committed) {
        if (job.slid_at_end) window_slide_at_end(pool.window);
        pool.end_open = false;
    }
    if (job.large != nullptr) release_large(pool, job);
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

// Pieces of one large file: larger ones need fewer warm-ups of a piece's
// window. Up to 16 threads their symbol lists and the input held for them
// keep within the budget's 8 MiB a thread with room to spare; beyond, the
// smaller ones do.
constexpr uint64_t large_piece(int threads) { return threads <= 16 ? 512u << 10 : 256u << 10; }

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
                            static_cast<unsigned>(build.threads), large_piece(build.threads)};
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

// Waits until the window no longer waits for a job's slide.
void settle_window(Pool& pool) {
    while (pool.end_open && commit_next(pool, true)) {
    }
}

// Takes the job's read input into the window the one-thread build holds,
// keeping first what the job's compression reads of the window before it.
// A stream shorter than half the window reads what an open end would move.
void follow_window(Pool& pool, Job& job) {
    if (job.length < own_window_length) {
        if (job.length < half_window) settle_window(pool);
        memcpy(job.tail, pool.window + job.length, window_read_past_end);
    }
    if (job.length >= half_window) pool.end_open = false;  // its bytes cover what the slide moves
    window_after_stream(pool.window, job.input, job.length, false);
    job.end_open = window_end_open(job.length);
    if (job.end_open) {
        pool.end_open = true;
        pool.open_job = work_dispatched(pool.queue);
    }
}

// Buffers to read the operand whole and compress it: for a regular file
// short enough for one thread its size and one more byte, to see its end,
// else a window, once the jobs in flight leave room. Their input room, or 0
// when memory is short.
size_t make_room(Pool& pool, Job& job, int fd) {
    struct stat st;
    size_t room = base_room;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) < parallel_min_input_at(level_at(pool.build.level)))
        room = static_cast<size_t>(st.st_size) + 1;
    size_t bytes = room + member_bound(room) + sink_slack;
    job.charge = 0;
    while ((job.large = arena_take(pool.arena, bytes, job.charge)) == nullptr && commit_next(pool, true)) {
    }
    // A buffer larger than the whole ring comes from the heap.
    if (job.large == nullptr) job.large = static_cast<uint8_t*>(malloc(bytes));
    if (job.large == nullptr) return 0;
    job.input = job.large;
    job.out = job.large + room;
    job.out_room = member_bound(room);
    return room;
}

// One operand: a job for the workers when it is read whole, else
// compressed here once every earlier member is out.
void take_operand(Pool& pool, Deflater& d, const char* name, int opened) {
    StreamState& s = *pool.stream;
    Job& job = pool.ring[work_dispatched(pool.queue) % pool.capacity];
    job.name = name;
    job.open_error = 0;
    job.end_open = false;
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
    size_t room = make_room(pool, job, in);
    uint8_t* buffer = room != 0 ? job.input : pool.spare;
    FileStart start = read_start(file, buffer, static_cast<unsigned>(room != 0 ? room : base_room));
    if (start.ended && room != 0) {
        progress_end();
        close(in);
        job.length = start.length;
        job.read_error = start.error;
        job.size_base = static_cast<uint32_t>(s.input_byte_count);
        s.input_byte_count += start.length;
        if (pool.follow_window) follow_window(pool, job);
        dispatch(pool, job);
        return;
    }
    while (commit_next(pool, true)) {
    }
    compress_after_start(s, d, file, start, pool.build);
    if (job.large != nullptr) release_large(pool, job);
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
    pool.capacity = (workers + 1) * 32;
    pool.build = build;
    pool.mtime = s.member_time;
    pool.stream = &s;
    pool.window = d.lazy.window;
    pool.follow_window = !level_at(build.level).optimal;
    pool.ring = static_cast<Job*>(calloc(pool.capacity, sizeof(Job)));
    pool.deflaters = static_cast<Deflater**>(calloc(workers + 1, sizeof(Deflater*)));
    pool.spare = static_cast<uint8_t*>(malloc(base_room));
    bool ready = pool.ring != nullptr && pool.deflaters != nullptr && pool.spare != nullptr &&
                 arena_open(pool.arena, budget_of(static_cast<int>(workers) + 1));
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

    free(pool.spare);
    arena_close(pool.arena);
    for (unsigned k = 0; pool.deflaters != nullptr && k <= workers; k++) deflater_free(pool.deflaters[k]);
    free(pool.ring);
    free(pool.deflaters);
    return started > 0;
}

}  // namespace sxpak
