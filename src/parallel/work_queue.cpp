/*
 * Jobs are counted by two shared words: dispatched counts the jobs handed out and claimed counts
 * the jobs taken. A thread takes job t by raising claimed from t to t + 1 with a compare-exchange.
 * Workers loop, claiming and running jobs, and sleep on dispatched when there is none. The main
 * thread runs jobs as worker 0 while it waits on a result word. Call work_init first, then
 * work_start, and work_close last.
 */
#include "parallel/work_queue.h"

#include <cstdlib>

#include "base/shared_word.h"

namespace sxpak {

namespace {

// Takes the next job handed out; false when there is none.
bool claim(WorkQueue& q, uint32_t& job) {
    uint32_t t = __atomic_load_n(&q.claimed, __ATOMIC_RELAXED);
    do {
        // The closing bit is masked off, so claims go on after work_close until every job handed
        // out has been taken.
        if (t == (load_acquire(q.dispatched) & ~work_closing_bit)) return false;
    } while (!__atomic_compare_exchange_n(&q.claimed, &t, t + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    job = t;
    return true;
}

void* worker_main(void* argument) {
    auto* w = static_cast<WorkerThread*>(argument);
    WorkQueue& q = *w->queue;
    for (;;) {
        uint32_t job;
        // Reading seen before the claim means that a dispatch made after this read leaves
        // dispatched different from seen. A worker ends only when the bit was already set before a
        // claim found nothing, so no job is left behind.
        uint32_t seen = load_acquire(q.dispatched);
        if (claim(q, job))
            q.run(q.context, job, w->number);
        else if (seen & work_closing_bit)
            return nullptr;
        else
            sleep_while(q.dispatched, seen, q.idle_workers);
    }
}

}  // namespace

bool work_take(uint32_t& taken, const uint32_t& ready, uint32_t& unit) {
    uint32_t t = __atomic_load_n(&taken, __ATOMIC_RELAXED);
    do {
        if (t == load_acquire(ready)) return false;
    } while (!__atomic_compare_exchange_n(&taken, &t, t + 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED));
    unit = t;
    return true;
}

void work_init(WorkQueue& q, WorkRun run, void* context) { q = {run, context, 0, 0, 0, 0, nullptr, 0}; }

unsigned work_start(WorkQueue& q, unsigned count) {
    q.workers = static_cast<WorkerThread*>(calloc(count, sizeof(WorkerThread)));
    if (q.workers == nullptr) return 0;
    while (q.started < count) {
        WorkerThread& w = q.workers[q.started];
        w = {&q, q.started + 1, {}};
        // Numbers start at 1 because worker 0 is the main thread. When a create fails, started
        // keeps only the threads that exist, and work_close joins those.
        if (pthread_create(&w.thread, nullptr, worker_main, &w) != 0) break;
        q.started++;
    }
    return q.started;
}

void work_dispatch(WorkQueue& q, uint32_t count) { add_and_wake(q.dispatched, count, q.idle_workers); }

uint32_t work_dispatched(const WorkQueue& q) { return load_acquire(q.dispatched) & ~work_closing_bit; }

bool work_help(WorkQueue& q) {
    uint32_t job;
    if (!claim(q, job)) return false;
    q.run(q.context, job, 0);
    return true;
}

void work_signal(WorkQueue& q, uint32_t& word, uint32_t value) { set_and_wake(word, value, q.main_asleep); }

void work_signal_add(WorkQueue& q, uint32_t& word, uint32_t amount) { add_and_wake(word, amount, q.main_asleep); }

void work_wait_while(WorkQueue& q, uint32_t& word, uint32_t seen) {
    while (load_acquire(word) == seen)
        if (!work_help(q)) sleep_while(word, seen, q.main_asleep);
}

void work_sleep_while(WorkQueue& q, uint32_t& word, uint32_t seen) {
    while (load_acquire(word) == seen) sleep_while(word, seen, q.main_asleep);
}

void work_close(WorkQueue& q) {
    // The release makes earlier stores visible to the workers. wake_all rouses every sleeping
    // worker so that each one sees the bit, and the joins wait until the jobs already claimed have
    // ended.
    __atomic_fetch_or(&q.dispatched, work_closing_bit, __ATOMIC_RELEASE);
    wake_all(q.dispatched);
    for (unsigned k = 0; k < q.started; k++) pthread_join(q.workers[k].thread, nullptr);
    free(q.workers);
    q.workers = nullptr;
    q.started = 0;
}

}  // namespace sxpak
