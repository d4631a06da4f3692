#include "space/temporary_link.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "space/space_check.h"
#include "space/space_plan.h"

namespace sxpak {

namespace {

// The temporary link, kept where a signal handler can reach it: the name in
// the directory that holds it, what it points to, and what it is.
struct TemporaryLink {
    int directory = -1;
    char name[value_size];
    char target[path_size];
    dev_t device;
    ino_t inode;
    volatile sig_atomic_t held;
    pid_t owner;            // a forked child never removes it
    struct sigaction previous[NSIG];
    bool caught[NSIG];
};

TemporaryLink temporary_link;

// The directory made for the link, kept until the run is over: the extract
// command may start in the one that holds it, and a failed run that leaves
// it empty removes it.
struct MadeDirectory {
    int parent = -1;
    char name[value_size];
    struct stat made;
    bool pending = false;
};

MadeDirectory made_directory;

// An empty directory at the link's name was put there during the run, by
// a command that unpacked in the link's place.
void remove_empty_directory_at_link() {
    struct stat info;
    if (fstatat(temporary_link.directory, temporary_link.name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode))
        unlinkat(temporary_link.directory, temporary_link.name, AT_REMOVEDIR);   // fails unless empty
}

// Every signal that ends the process by default and can be caught.
bool ends_process(int signal_number) {
    switch (signal_number) {
    case SIGKILL: case SIGSTOP: case SIGCHLD: case SIGCONT: case SIGTSTP: case SIGTTIN: case SIGTTOU:
    case SIGURG: case SIGWINCH:
        return false;
    default:
        return true;
    }
}

sigset_t all_signals() {
    sigset_t set;
    sigfillset(&set);
    return set;
}

// Another run may be replacing the same leftover: only one at a time may
// look at it and remove it. Waits a few seconds at most for the lock.
bool lock_link_directory(int directory) {
    for (int tries = 0; tries < 500; ++tries) {
        if (flock(directory, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// Async-signal-safe (system calls only). Removes the link only while it is still the one this
// run made: something else put at its name since is left alone.
bool remove_link_now() {
    if (!temporary_link.held || getpid() != temporary_link.owner) return false;
    temporary_link.held = 0;
    char target[path_size];
    ssize_t length = readlinkat(temporary_link.directory, temporary_link.name, target, sizeof target);
    struct stat info;
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return false;
    if (memcmp(target, temporary_link.target, static_cast<size_t>(length)) != 0 ||
        temporary_link.target[length] != '\0')
        return false;
    // A run replacing a leftover must not see this one go in between.
    bool locked = lock_link_directory(temporary_link.directory);
    bool removed = fstatat(temporary_link.directory, temporary_link.name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(info.st_mode) && info.st_dev == temporary_link.device &&
                   info.st_ino == temporary_link.inode && unlinkat(temporary_link.directory, temporary_link.name, 0) == 0;
    if (locked) flock(temporary_link.directory, LOCK_UN);
    return removed;
}

// Removes the link, then ends by the same signal (its disposition was reset
// on entry), so that the parent sees how the run ended.
void on_link_signal(int signal_number) {
    remove_link_now();
    raise(signal_number);
}

void hold_link(int directory, const char* name, const char* target, const struct stat& made) {
    temporary_link.directory = directory;
    memcpy(temporary_link.name, name, strlen(name) + 1);
    memcpy(temporary_link.target, target, strlen(target) + 1);
    temporary_link.device = made.st_dev;
    temporary_link.inode = made.st_ino;
    temporary_link.owner = getpid();
    temporary_link.held = 1;
    struct sigaction action {};
    action.sa_handler = on_link_signal;
    action.sa_mask = all_signals();
    action.sa_flags = SA_RESETHAND;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        temporary_link.caught[signal_number] = false;
        if (!ends_process(signal_number)) continue;
        // Signals the C library keeps for itself cannot be asked for.
        if (sigaction(signal_number, nullptr, &temporary_link.previous[signal_number]) != 0) continue;
        // A run started with a signal ignored keeps ignoring it.
        if (temporary_link.previous[signal_number].sa_handler == SIG_IGN) continue;
        temporary_link.caught[signal_number] = sigaction(signal_number, &action, nullptr) == 0;
    }
    on_fatal_exit(remove_temporary_link);
    // Any other way out of the process takes the link along as well.
    static bool at_exit_registered = false;
    if (!at_exit_registered) at_exit_registered = atexit(remove_temporary_link) == 0;
}

// Removes a link that an earlier run left at name, if that is what is there:
// a symbolic link whose target is gone. False when something else is there.
bool remove_leftover_link(int directory, const char* name) {
    struct stat info;
    if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISLNK(info.st_mode)) return false;
    if (!lock_link_directory(directory)) return false;
    bool removed = false;
    if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        removed = errno == ENOENT;
    } else if (S_ISLNK(info.st_mode) && fstatat(directory, name, &info, 0) != 0 &&
               (errno == ENOENT || errno == ENOTDIR)) {
        removed = unlinkat(directory, name, 0) == 0 || errno == ENOENT;
    }
    flock(directory, LOCK_UN);
    return removed;
}

}  // namespace

// Puts the link in place, failing with EEXIST when the name is taken;
// signals wait until it is also recorded.
int make_link(int directory, const char* name, const char* target) {
    sigset_t block = all_signals(), previous;
    sigprocmask(SIG_BLOCK, &block, &previous);
    int result = -1;
    int error = EEXIST;
    if (remove_leftover_link(directory, name)) {
        result = symlinkat(target, directory, name);
        error = errno;
        struct stat made;
        if (result == 0 && fstatat(directory, name, &made, AT_SYMLINK_NOFOLLOW) == 0) {
            hold_link(directory, name, target, made);
        } else if (result == 0) {
            error = errno;
            unlinkat(directory, name, 0);
            result = -1;
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return result;
}

void remove_extraction_directory(int top, const char* name, const struct stat& made) {
    struct stat info;
    if (fstatat(top, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        info.st_dev == made.st_dev && info.st_ino == made.st_ino)
        unlinkat(top, name, AT_REMOVEDIR);
}

void keep_made_directory(int parent, const char* name, const struct stat& made) {
    if (made_directory.parent >= 0) close(made_directory.parent);   // an earlier check's
    made_directory.parent = parent;
    memcpy(made_directory.name, name, strlen(name) + 1);
    made_directory.made = made;
    made_directory.pending = true;
}

void remove_temporary_link() { (void)release_failed_link(); }

bool release_failed_link() {
    bool failed = made_directory.pending && getpid() == temporary_link.owner;
    made_directory.pending = false;
    (void)release_temporary_link();
    if (!failed) return false;
    remove_empty_directory_at_link();
    remove_extraction_directory(made_directory.parent, made_directory.name, made_directory.made);
    struct stat info;
    return fstatat(made_directory.parent, made_directory.name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

int temporary_link_workdir() {
    if (!made_directory.pending || !temporary_link.held) return -1;
    struct stat here, holder;
    if (stat(".", &here) != 0 || fstat(temporary_link.directory, &holder) != 0) return -1;
    if (here.st_dev != holder.st_dev || here.st_ino != holder.st_ino) return -1;
    return made_directory.parent;
}

bool release_temporary_link() {
    if (getpid() == temporary_link.owner) made_directory.pending = false;
    if (!temporary_link.held || getpid() != temporary_link.owner) return false;
    sigset_t block = all_signals(), previous;
    sigprocmask(SIG_BLOCK, &block, &previous);
    bool removed = remove_link_now();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (temporary_link.caught[signal_number])
            sigaction(signal_number, &temporary_link.previous[signal_number], nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return removed;
}

}  // namespace sxpak
