// What the processor offers beyond the baseline of the build, asked once:
// the codecs pick their routines by it.
#pragma once

namespace sxpak {

struct CpuFeatures {
    bool clmul;  // carry-less multiplication: PCLMULQDQ on x86-64, PMULL on aarch64
    bool bmi2;   // x86-64 BMI2
};

// Asks the processor. The program calls it at start-up, before any thread.
void probe_cpu_features();

// The answers; asks first when nothing has (tests and benchmarks).
[[nodiscard]] CpuFeatures cpu_features();

}  // namespace sxpak
