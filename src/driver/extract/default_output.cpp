#include "driver/extract/default_output.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "gzstream/stream.h"
#include "lib/escape.h"

namespace sxpak {

namespace {

// The new file, where a signal handler and the fatal exit can reach it.
struct NewFile {
    int fd = -1;
    volatile sig_atomic_t held = 0;  // the name below is ours to remove
    char name[32] = {};
    bool caught[NSIG] = {};
    struct sigaction previous[NSIG];
} new_file;

// Signals that end the process by default and can be caught: the file
// goes with the process. SIGXFSZ is the one a file size limit sends.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,   SIGUSR1,
                                  SIGUSR2, SIGXCPU, SIGXFSZ, SIGPROF, SIGVTALRM};

void remove_new_file() {
    if (new_file.held == 0) return;
    new_file.held = 0;
    unlink(new_file.name);
}

// Async-signal-safe. The earlier disposition (the default, or the
// temporary link's own handler) takes the signal once this returns.
void on_signal(int signal_number) {
    if (new_file.held != 0) unlink(new_file.name);
    new_file.held = 0;
    sigaction(signal_number, &new_file.previous[signal_number], nullptr);
    raise(signal_number);
}

void catch_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigfillset(&action.sa_mask);
    for (int signal_number : ending_signals) {
        new_file.caught[signal_number] = false;
        if (sigaction(signal_number, nullptr, &new_file.previous[signal_number]) != 0) continue;
        // A run started with a signal ignored keeps ignoring it.
        if (new_file.previous[signal_number].sa_handler == SIG_IGN) continue;
        new_file.caught[signal_number] = sigaction(signal_number, &action, nullptr) == 0;
    }
}

void release_signals() {
    for (int signal_number : ending_signals) {
        if (new_file.caught[signal_number]) sigaction(signal_number, &new_file.previous[signal_number], nullptr);
        new_file.caught[signal_number] = false;
    }
}

// The fatal exit removes the file, whatever failed.
void discard_on_fatal_exit() {
    remove_new_file();
    release_signals();
}

uint64_t name_seed() {
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) return seed;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
           (static_cast<uint64_t>(getpid()) << 40);
}

// A hidden name beside the stored one, made exclusively: O_EXCL fails on
// anything already there, a symbolic link included, and opens nothing old.
int create_new_file() {
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t seed = name_seed();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[9];
        uint64_t bits = seed;
        for (int i = 0; i < 8; ++i, bits /= 36) suffix[i] = letters[bits % 36];
        suffix[8] = '\0';
        seed = seed * 6364136223846793005u + 1442695040888963407u + static_cast<uint64_t>(attempt);
        snprintf(new_file.name, sizeof new_file.name, ".sxpak-%s", suffix);
        // Signals wait until the name is recorded as ours.
        sigset_t all, before;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
        int fd = open(new_file.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        int error = errno;
        if (fd >= 0) new_file.held = 1;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (fd >= 0 || error != EEXIST) {
            errno = error;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

void report_name(const char* name, const char* what) {
    char shown[escaped_size(stream_name_size - 1)];
    report("%s: %s\n", escape_text(name, shown, sizeof shown), what);
}

void report_name_error(const char* name, const char* what, int error) {
    char text[160];
    snprintf(text, sizeof text, "%s: %s", what, strerror(error));
    report_name(name, text);
}

}  // namespace

int default_output_open(const StreamState& s) {
    struct stat info;
    if (lstat(s.output_name, &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            report_name(s.output_name, "a symbolic link; not written through");
            return -1;
        }
        if (S_ISDIR(info.st_mode)) {
            report_name(s.output_name, "a directory; not replaced");
            return -1;
        }
    }
    catch_signals();
    int fd = create_new_file();
    if (fd < 0) {
        release_signals();
        report_name_error(s.output_name, "cannot create the new file in this directory", errno);
        return -1;
    }
    new_file.fd = fd;
    on_fatal_exit(discard_on_fatal_exit);
    return fd;
}

bool default_output_finish(StreamState& s, bool complete) {
    int fd = new_file.fd;
    new_file.fd = -1;
    if (fd >= 0 && close(fd) != 0 && complete) {
        int error = errno;
        discard_on_fatal_exit();
        errno = error;
        output_failure(s);
    }
    // rename replaces the name itself: whatever is there, a FIFO, a device,
    // a hard link or another user's file, is never opened or written.
    bool placed = complete && new_file.held != 0 && rename(new_file.name, s.output_name) == 0;
    int error = errno;
    if (placed) new_file.held = 0;
    discard_on_fatal_exit();
    if (complete && !placed) report_name_error(s.output_name, "cannot put the new file in place", error);
    return placed;
}

}  // namespace sxpak
