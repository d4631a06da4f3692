#include "driver/parallel_build.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "deflate/deflater.h"
#include "driver/progress.h"
#include "gzstream/compress.h"
#include "gzstream/member_header.h"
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
constexpr unsigned tail_span = lz_window_slack;

// The largest member of a small input: stored blocks at worst, a few bytes
// each, and a header with at most a full name.
constexpr size_t member_bound = small_input_limit + 4096 + stream_name_size + 32;

struct Job {
    const char* name;
    int open_error;
    uint8_t* input;  // lz_window_size bytes
    unsigned length;
    int read_error;  // the read that ended the input, 0 at end of file
    uint8_t tail[tail_span];
    uint32_t size_base;
    uint8_t* out;  // member_bound + sink_slack bytes
    size_t out_length;
    MemberResult result;
    bool done;
};

struct Pool {
    pthread_mutex_t lock;
    pthread_cond_t work;
    pthread_cond_t finished;
    Job* ring;
    unsigned capacity;
    unsigned taken;       // jobs handed to workers
    unsigned dispatched;  // jobs ready to be taken
    unsigned committed;   // jobs written out
    bool closing;
    int level;
};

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

void write_to_job(void* context, const uint8_t* data, unsigned n) {
    auto* job = static_cast<Job*>(context);
    // member_bound holds every member of a small input.
    if (job->out_length + n > member_bound) abort();
    memcpy(job->out + job->out_length, data, n);
    job->out_length += n;
}

void run_job(Deflater& d, Job& job, int level) {
    memcpy(d.window + job.length, job.tail, tail_span);
    PrefixSource prefix{{read_prefix, nullptr}, job.input, job.length, job.read_error, nullptr};
    prefix.source.context = &prefix;
    uint8_t staging[output_buffer_capacity + sink_slack];
    ByteSink sink = {staging, output_buffer_capacity, 0, write_to_job, &job};
    job.out_length = 0;
    MemberParams params = {job.name, member_time, job.size_base, level};
    (void)deflate_member(d, prefix.source, sink, params, job.result);
}

struct Worker {
    Pool* pool;
    Deflater* deflater;
    pthread_t thread;
};

void* worker_main(void* argument) {
    auto* w = static_cast<Worker*>(argument);
    Pool& pool = *w->pool;
    pthread_mutex_lock(&pool.lock);
    for (;;) {
        while (pool.taken == pool.dispatched && !pool.closing) pthread_cond_wait(&pool.work, &pool.lock);
        if (pool.taken == pool.dispatched) break;
        Job& job = pool.ring[pool.taken++ % pool.capacity];
        pthread_mutex_unlock(&pool.lock);
        if (job.open_error == 0) run_job(*w->deflater, job, pool.level);
        pthread_mutex_lock(&pool.lock);
        job.done = true;
        pthread_cond_broadcast(&pool.finished);
    }
    pthread_mutex_unlock(&pool.lock);
    return nullptr;
}

// Writes out the oldest job once it is done; with wait false only when it
// already is. False when there was nothing to write.
bool commit_next(Pool& pool, bool wait) {
    pthread_mutex_lock(&pool.lock);
    Job& job = pool.ring[pool.committed % pool.capacity];
    bool ready = pool.committed != pool.dispatched;
    if (ready && wait) {
        while (!job.done) pthread_cond_wait(&pool.finished, &pool.lock);
    }
    ready = ready && job.done;
    pthread_mutex_unlock(&pool.lock);
    if (!ready) return false;

    if (job.open_error != 0) {
        before_message();
        fprintf(stderr, "%s: %s\n", job.name, strerror(job.open_error));
        diagnostics.exit_status = 1;  // the archive lacks a file that was asked for
    } else {
        write_fully(stream.output_fd, job.out, job.out_length);
        stream.output_byte_count += static_cast<int64_t>(job.out_length);
        if (job.result.read_error != 0) {
            report_member_read_error(job.name, job.result.read_error);
            diagnostics.exit_status = 1;
        }
    }
    pthread_mutex_lock(&pool.lock);
    pool.committed++;
    pthread_mutex_unlock(&pool.lock);
    return true;
}

void dispatch(Pool& pool, Job& job) {
    pthread_mutex_lock(&pool.lock);
    job.done = false;
    pool.dispatched++;
    pthread_cond_signal(&pool.work);
    pthread_mutex_unlock(&pool.lock);
}

// Reads from fd until buffer holds size bytes, the file ends or a read
// fails; *ended tells whether one of the last two happened.
unsigned read_ahead(const FileSource& file, uint8_t* buffer, unsigned size, int* error, bool* ended) {
    unsigned total = 0;
    *error = 0;
    *ended = false;
    while (total < size) {
        int got = file.source.read(file.source.context, buffer + total, size - total);
        if (got <= 0) {
            *error = got < 0 ? (errno != 0 ? errno : EIO) : 0;
            *ended = true;
            break;
        }
        total += static_cast<unsigned>(got);
    }
    return total;
}

// One operand: a job for the workers when it is small, else compressed here
// once every earlier member is out.
void take_operand(Pool& pool, Deflater& d, const char* name) {
    Job& job = pool.ring[pool.dispatched % pool.capacity];
    job.name = name;
    job.open_error = 0;
    int in = open(name, O_RDONLY);
    if (in < 0) {
        job.open_error = errno;
        dispatch(pool, job);
        return;
    }
    snprintf(stream.input_name, sizeof stream.input_name, "%s", name);
    progress_begin_file(in, 0);
    FileSource file;
    file_source_init(file, in, true);
    bool ended;
    job.length = read_ahead(file, job.input, lz_window_size, &job.read_error, &ended);
    if (ended && job.length <= small_input_limit) {
        progress_end();
        close(in);
        // The window this member leaves is its input over the one before.
        memcpy(job.tail, d.window + job.length, tail_span);
        memcpy(d.window, job.input, job.length);
        job.size_base = static_cast<uint32_t>(stream.input_byte_count);
        stream.input_byte_count += job.length;
        dispatch(pool, job);
        return;
    }
    while (commit_next(pool, true)) {
    }
    PrefixSource prefix{{read_prefix, nullptr}, job.input, job.length, job.read_error, ended ? nullptr : &file.source};
    prefix.source.context = &prefix;
    compress_member_from(d, prefix.source, stream.output_fd, pool.level);
    progress_end();
    close(in);
}

}  // namespace

int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

bool build_members_parallel(Deflater& d, char* const* operands, int count, int jobs, int level) {
    int workers = jobs < count ? jobs : count;
    Pool pool{};
    pool.capacity = static_cast<unsigned>(workers) * 4;
    pool.level = level;
    pool.ring = static_cast<Job*>(calloc(pool.capacity, sizeof(Job)));
    auto* crew = static_cast<Worker*>(calloc(static_cast<size_t>(workers), sizeof(Worker)));
    bool ready = pool.ring != nullptr && crew != nullptr;
    for (unsigned k = 0; ready && k < pool.capacity; k++) {
        pool.ring[k].input = static_cast<uint8_t*>(malloc(lz_window_size));
        pool.ring[k].out = static_cast<uint8_t*>(malloc(member_bound + sink_slack));
        ready = pool.ring[k].input != nullptr && pool.ring[k].out != nullptr;
    }
    for (int k = 0; ready && k < workers; k++) {
        crew[k].pool = &pool;
        crew[k].deflater = deflater_create();
        ready = crew[k].deflater != nullptr;
    }
    pthread_mutex_init(&pool.lock, nullptr);
    pthread_cond_init(&pool.work, nullptr);
    pthread_cond_init(&pool.finished, nullptr);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    int started = 0;
    while (ready && started < workers) {
        if (pthread_create(&crew[started].thread, &attributes, worker_main, &crew[started]) != 0) break;
        started++;
    }
    pthread_attr_destroy(&attributes);

    if (started > 0) {
        for (int i = 0; i < count; i++) {
            if (pool.dispatched - pool.committed == pool.capacity) (void)commit_next(pool, true);
            take_operand(pool, d, operands[i]);
            while (commit_next(pool, false)) {
            }
        }
        while (commit_next(pool, true)) {
        }
    }
    pthread_mutex_lock(&pool.lock);
    pool.closing = true;
    pthread_cond_broadcast(&pool.work);
    pthread_mutex_unlock(&pool.lock);
    for (int k = 0; k < started; k++) pthread_join(crew[k].thread, nullptr);

    for (unsigned k = 0; pool.ring != nullptr && k < pool.capacity; k++) {
        free(pool.ring[k].input);
        free(pool.ring[k].out);
    }
    for (int k = 0; crew != nullptr && k < workers; k++) deflater_free(crew[k].deflater);
    free(pool.ring);
    free(crew);
    pthread_mutex_destroy(&pool.lock);
    pthread_cond_destroy(&pool.work);
    pthread_cond_destroy(&pool.finished);
    return started > 0;
}

}  // namespace sxpak
