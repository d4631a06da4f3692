// The one work queue of the parallel compressors: jobs numbered from 0 in
// the order they are handed out, taken by worker threads in that order, and
// by the main thread too while it waits for a result. Threads are started
// here, once per queue, and nowhere else.
//
// A job's result is a word of its user's that the job sets through
// work_signal; the main thread waits for it with work_wait_while, running
// jobs itself meanwhile, so that the workers and it fill the processors
// without one thread too many.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace sxpak {

struct WorkQueue;

// Runs job number job on the thread numbered worker: 0 for the main
// thread, 1 and up for the threads the queue started.
using WorkRun = void (*)(void* context, uint32_t job, unsigned worker);

struct WorkerThread {
    WorkQueue* queue;
    unsigned number;
    pthread_t thread;
};

struct WorkQueue {
    WorkRun run;
    void* context;
    uint32_t dispatched;    // shared: jobs handed out, and the closing bit at the end
    uint32_t claimed;       // shared: jobs a thread has taken
    uint32_t idle_workers;  // shared: workers asleep on dispatched
    uint32_t main_asleep;   // shared: 1 while the main thread sleeps on a result
    WorkerThread* workers;
    unsigned started;
};

// Dispatched counts stay below this bit.
constexpr uint32_t work_closing_bit = 1u << 31;

// An empty queue whose jobs run through run.
void work_init(WorkQueue& q, WorkRun run, void* context);

// Starts up to count worker threads; the number started (0 when memory or
// threads cannot be had).
unsigned work_start(WorkQueue& q, unsigned count);

// Takes the next of the units that ready counts (raised with a release
// store once each is in place) that no thread has taken yet; false when
// there is none. For a queue's jobs that each take one unit of several kinds.
bool work_take(uint32_t& taken, const uint32_t& ready, uint32_t& unit);

// Hands out the next count jobs; their inputs must be in place.
void work_dispatch(WorkQueue& q, uint32_t count);

// The jobs handed out so far.
[[nodiscard]] uint32_t work_dispatched(const WorkQueue& q);

// Runs on the calling thread, as worker 0, one job handed out that no
// thread has taken; false when there is none.
bool work_help(WorkQueue& q);

// A job's result: sets the word and wakes the main thread if it waits.
void work_signal(WorkQueue& q, uint32_t& word, uint32_t value);
void work_signal_add(WorkQueue& q, uint32_t& word, uint32_t amount);

// The main thread: runs jobs, or sleeps, while word holds seen.
void work_wait_while(WorkQueue& q, uint32_t& word, uint32_t seen);

// The main thread, when it has work of its own between results: only
// sleeps while word holds seen.
void work_sleep_while(WorkQueue& q, uint32_t& word, uint32_t seen);

// No more jobs: the workers finish the jobs handed out and end, and are
// joined. The queue may not be used after.
void work_close(WorkQueue& q);

}  // namespace sxpak
