// What every layer shares to report: the program name that prefixes each
// message, the process's exit status, the one routine that prints a message
// and the one fatal exit.
#pragma once

namespace sxpak {

struct Diagnostics {
    const char* program_name = "sxpak";   // argv[0] as passed
    int exit_status = 0;
    // Set by the driver while a progress line is on the terminal: erases it
    // before a message.
    void (*clear_progress)() = nullptr;
};

extern Diagnostics diagnostics;

inline void before_message() {
    if (diagnostics.clear_progress != nullptr) diagnostics.clear_progress();
}

// Prints a message on standard error, the progress line erased first. The
// format names the program itself ("%s: ..." with program_name) where the
// message carries it: messages about an archive start with its path.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "program: name: the error's text", the form of every message about a
// file that could not be used.
void report_file_error(const char* name, int error);

// report, then fatal_exit.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
