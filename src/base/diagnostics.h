// What every layer shares to report: the program name that prefixes each
// message, the process's exit status, and the fatal exit.
#pragma once

namespace sxpak {

struct Diagnostics {
    const char* program_name = "sxpak";   // argv[0] as passed
    int exit_status = 0;
};

extern Diagnostics diagnostics;

// Ends the process with status 1; removes nothing by itself. A driver that
// leaves something to undo registers it with on_fatal_exit.
[[noreturn]] void fatal_exit();

// Registers a cleanup that fatal_exit calls once before the process ends,
// the latest first (a few at most; registering one twice keeps one); null
// clears them all.
void on_fatal_exit(void (*cleanup)());

// Runs the registered cleanups now, once: a fatal path that must let a child
// finish before it reports calls this first.
void run_fatal_cleanups();

}  // namespace sxpak
