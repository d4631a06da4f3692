#include "base/diagnostics.h"

#include <cstdlib>

#ifdef SXPAK_FUZZING
#include <csetjmp>
namespace sxpak {
// Set by a fuzz harness: the fatal exits return there instead of ending the process.
jmp_buf* fuzz_exit_point = nullptr;
}  // namespace sxpak
#endif

namespace sxpak {

Diagnostics diagnostics;

namespace {
void (*fatal_cleanup)() = nullptr;
}  // namespace

void on_fatal_exit(void (*cleanup)()) { fatal_cleanup = cleanup; }

void fatal_exit() {
    if (fatal_cleanup != nullptr) {
        void (*cleanup)() = fatal_cleanup;
        fatal_cleanup = nullptr;   // a failure inside the cleanup must not loop
        cleanup();
    }
#ifdef SXPAK_FUZZING
    if (fuzz_exit_point != nullptr) longjmp(*fuzz_exit_point, 1);
#endif
    exit(1);
}

}  // namespace sxpak
