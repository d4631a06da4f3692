#include "base/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
constexpr int cleanup_slots = 4;
void (*fatal_cleanups[cleanup_slots])() = {};
int cleanup_count = 0;
}  // namespace

void on_fatal_exit(void (*cleanup)()) {
    if (cleanup == nullptr) {
        cleanup_count = 0;
        return;
    }
    for (int i = 0; i < cleanup_count; ++i)
        if (fatal_cleanups[i] == cleanup) return;
    if (cleanup_count < cleanup_slots) fatal_cleanups[cleanup_count++] = cleanup;
}

void run_fatal_cleanups() {
    // Taken off before it runs: a failure inside a cleanup must not loop.
    while (cleanup_count > 0) fatal_cleanups[--cleanup_count]();
}

namespace {
void print_message(const char* format, va_list args) {
    before_message();
    vfprintf(stderr, format, args);
}
}  // namespace

void report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_message(format, args);
    va_end(args);
}

void report_file_error(const char* name, int error) {
    report("%s: %s: %s\n", diagnostics.program_name, name, strerror(error));
}

void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_message(format, args);
    va_end(args);
    fatal_exit();
}

void fatal_exit() {
    run_fatal_cleanups();
#ifdef SXPAK_FUZZING
    if (fuzz_exit_point != nullptr) longjmp(*fuzz_exit_point, 1);
#endif
    exit(1);
}

}  // namespace sxpak
