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

// Called once by fatal_exit before the process ends; null clears it.
void on_fatal_exit(void (*cleanup)());

}  // namespace sxpak
