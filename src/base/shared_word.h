// Words that threads meet on: read and written only through these (the
// atomic header of the C++ library drags in its threads and locales), and
// slept on with the kernel's futex.
#pragma once

#include <climits>
#include <cstdint>
#include <sys/syscall.h>
#include <unistd.h>

namespace sxpak {

inline uint32_t load_acquire(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }

inline void store_release(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELEASE); }

// The word's value, which is left one more.
inline uint32_t take_next(uint32_t& word) { return __atomic_fetch_add(&word, 1, __ATOMIC_ACQ_REL); }

// The futex operations on a word of this process (the kernel's ABI; the
// static C library's build has no kernel headers).
constexpr int futex_wait_private = 128;
constexpr int futex_wake_private = 129;

// Sleeps while the word holds seen.
inline void wait_while(uint32_t& word, uint32_t seen) {
    syscall(SYS_futex, &word, futex_wait_private, seen, nullptr, nullptr, 0);
}

inline void wake_all(uint32_t& word) { syscall(SYS_futex, &word, futex_wake_private, INT_MAX, nullptr, nullptr, 0); }

// The same with a count of the threads asleep on the word, so that a change
// costs a system call only when one is: a sleeper counts itself before its
// last look at the word, a waker changes the word (sequentially consistent)
// before it looks at the count, so one of the two sees the other.
inline void sleep_while(uint32_t& word, uint32_t seen, uint32_t& sleepers) {
    __atomic_fetch_add(&sleepers, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&word, __ATOMIC_SEQ_CST) == seen) wait_while(word, seen);
    __atomic_fetch_sub(&sleepers, 1, __ATOMIC_SEQ_CST);
}

inline void set_and_wake(uint32_t& word, uint32_t value, const uint32_t& sleepers) {
    __atomic_store_n(&word, value, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&sleepers, __ATOMIC_SEQ_CST) != 0) wake_all(word);
}

inline void add_and_wake(uint32_t& word, uint32_t amount, const uint32_t& sleepers) {
    __atomic_fetch_add(&word, amount, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&sleepers, __ATOMIC_SEQ_CST) != 0) wake_all(word);
}

}  // namespace sxpak
