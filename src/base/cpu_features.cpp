#include "base/cpu_features.h"

#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <sys/auxv.h>
#ifndef HWCAP_PMULL
#define HWCAP_PMULL (1 << 4)
#endif
#endif

namespace sxpak {

namespace {

constexpr uint32_t asked = 1, has_clmul = 2, has_bmi2 = 4;

// Written with the same value by whoever asks first: an atomic word keeps
// that free of races without a lock.
uint32_t answers = 0;

uint32_t ask() {
    uint32_t found = asked;
#if defined(__x86_64__)
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0) found |= has_clmul;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_BMI2) != 0) found |= has_bmi2;
#elif defined(__aarch64__)
#if defined(__ARM_FEATURE_AES) || defined(__ARM_FEATURE_CRYPTO)
    found |= has_clmul;  // built for processors that all have it
#else
    if ((getauxval(AT_HWCAP) & HWCAP_PMULL) != 0) found |= has_clmul;
#endif
#endif
    return found;
}

}  // namespace

void probe_cpu_features() { __atomic_store_n(&answers, ask(), __ATOMIC_RELAXED); }

CpuFeatures cpu_features() {
    uint32_t known = __atomic_load_n(&answers, __ATOMIC_RELAXED);
    if (known == 0) {
        known = ask();
        __atomic_store_n(&answers, known, __ATOMIC_RELAXED);
    }
    return {(known & has_clmul) != 0, (known & has_bmi2) != 0};
}

}  // namespace sxpak
