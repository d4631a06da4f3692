#include "driver/extract/shell.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sxpak {

namespace {

// The caller's SIGINT and SIGQUIT, ignored while the shell runs; SIGCHLD
// blocked so that no handler reaps it first.
struct ShellWait {
    struct sigaction interrupt {}, quit {};
    sigset_t mask {};
};

void begin_wait(ShellWait& saved) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &saved.interrupt);
    sigaction(SIGQUIT, &ignore, &saved.quit);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &saved.mask);
}

void end_wait(const ShellWait& saved) {
    sigaction(SIGINT, &saved.interrupt, nullptr);
    sigaction(SIGQUIT, &saved.quit, nullptr);
    sigprocmask(SIG_SETMASK, &saved.mask, nullptr);
}

// sxpak ignores SIGPIPE for itself, and an ignored signal stays ignored
// across exec: the shell gets the default back, so that "yes | head -1"
// ends quietly. SIGINT and SIGQUIT are the caller's again.
int spawn_shell(pid_t* pid, char* const* words, const ShellWait& saved) {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return ENOMEM;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (saved.interrupt.sa_handler != SIG_IGN) sigaddset(&defaults, SIGINT);
    if (saved.quit.sa_handler != SIG_IGN) sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &saved.mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int error = posix_spawn(pid, "/bin/sh", nullptr, &attributes, words, environ);
    posix_spawnattr_destroy(&attributes);
    return error;
}

}  // namespace

int run_with_arguments(const char* command, char* const* arguments, int count) {
    auto** words = static_cast<char**>(malloc((static_cast<size_t>(count) + 5) * sizeof(char*)));
    if (words == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    // "sh" is $0, as with system(); the arguments follow it.
    words[0] = const_cast<char*>("sh");
    words[1] = const_cast<char*>("-c");
    words[2] = const_cast<char*>(command);
    words[3] = const_cast<char*>("sh");
    for (int i = 0; i < count; ++i) words[4 + i] = arguments[i];
    words[4 + count] = nullptr;

    ShellWait saved;
    begin_wait(saved);
    pid_t pid = -1;
    int error = spawn_shell(&pid, words, saved);
    int status = -1;
    if (error == 0) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                error = errno;
                status = -1;
                break;
            }
        }
    }
    end_wait(saved);
    free(words);
    if (status == -1) errno = error;
    return status;
}

}  // namespace sxpak
