#include "space/space_check.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "lib/escape.h"
#include "lib/feature_list.h"
#include "space/fsinfo.h"
#include "space/mnttab.h"

namespace sxpak {

namespace {

constexpr int path_size = link_path_size;   // every derived path
constexpr int value_size = 256;             // VFYFS and FSSUB values
constexpr int make_path_size = 256;         // prefixes of make_path

// Archive and mount names in messages: their control bytes shown as escapes.
struct Visible {
    char text[escaped_size(path_size)];
};

// The default buffer lives until the end of the full expression that
// prints the result.
const char* visible(const char* text, Visible&& buffer = Visible{}) {
    return escape_text(text, buffer.text, sizeof buffer.text);
}

// perror for a name that may come from an archive.
void report_error(const char* name) {
    int error = errno;
    Visible shown;
    fprintf(stderr, "%s: %s\n", escape_text(name, shown.text, sizeof shown.text), strerror(error));
}

// snprintf into a path buffer; false (reported) when the result would not fit.
[[nodiscard]] bool format_path(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool format_path(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(out, path_size, format, args);
    va_end(args);
    if (length >= 0 && length < path_size) return true;
    // The cut text still names the place.
    Visible shown;
    fprintf(stderr, "%s...: path too long\n", escape_text(out, shown.text, sizeof shown.text));
    return false;
}

// A feature's value (empty when the item is absent or has no '='). False
// (reported) when it exceeds its buffer: a cut path would name another place.
[[nodiscard]] bool feature_text(const FeatureList& features, std::string_view key, char (&out)[value_size],
                                bool& present) {
    out[0] = '\0';
    std::string_view value;
    present = feature_value(features, key, value);
    if (!present) return true;
    if (value.size() >= sizeof out) {
        char start[65];
        snprintf(start, sizeof start, "%.*s", 64, value.data());
        fprintf(stderr, "%s...: path too long\n", visible(start));
        return false;
    }
    memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return true;
}

// Drops one trailing '/', but leaves the root as it is.
void strip_trailing_slash(char* path) {
    size_t length = strlen(path);
    if (length > 1 && path[length - 1] == '/') path[length - 1] = '\0';
}

// path made absolute against the current directory; false (reported, naming
// what) when that cannot be done.
[[nodiscard]] bool absolute_path(const char* path, char* out, const char* what) {
    if (path[0] == '/') return format_path(out, "%s", path);
    char cwd[path_size];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        if (errno == ERANGE) errno = ENAMETOOLONG;   // it does not fit the buffer
        report_error(what);
        return false;
    }
    return format_path(out, "%s/%s", cwd, path);
}

bool exists(const char* path) { return access(path, F_OK) == 0; }

// A symbolic link whose target is gone, as an earlier run leaves it.
bool is_dangling_link(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISLNK(info.st_mode) && stat(path, &info) != 0 &&
           (errno == ENOENT || errno == ENOTDIR);
}

void report_extraction_directory_exists(const char* path) {
    fprintf(stderr, "%s: extraction directory exists!\nPlease remove it first then try again.\n", visible(path));
}

void report_no_room(const char* extraction_dir, int required_mb, const char* lacking, const char* fssub) {
    fprintf(stderr, "%s: not enough space to extract the archive.\n", visible(extraction_dir));
    fprintf(stderr, "Please make at least %dMb available in %s.\n", required_mb, visible(lacking));
    Visible shown;
    escape_text(fssub, shown.text, sizeof shown.text);
    fprintf(stderr,
            "Alternatively, you can make space available on another filesystem where a\n"
            "\"%s\" directory can be created. Ensure that the \"%s\" directory\n"
            "does not exist before trying again.\n",
            shown.text, shown.text);
}

// The answer to the verbose question: false when declined. The end of the
// input declines: nobody said yes.
bool link_accepted(const char* candidate) {
    fprintf(stderr, "Creating temporary link to %s\n", visible(candidate));
    fputs("OK to create temporary link? [y]: ", stderr);
    fflush(stderr);
    char answer[4];
    if (fgets(answer, sizeof answer, stdin) == nullptr) {
        fputc('\n', stderr);
        return false;
    }
    // The rest of a long answer must not answer the next question.
    if (strchr(answer, '\n') == nullptr)
        for (int c = getchar(); c != EOF && c != '\n'; c = getchar()) {
        }
    return answer[0] != 'n' && answer[0] != 'N';
}

// One pass over the mounted filesystems. The table is read once, and each
// mount point that could take the payload is asked for its room once.
struct MountSearch {
    const MountInfo* table;
    int count;
    int index;
    bool started;
};

// A later entry on the same mount point hides this one.
bool hidden_by_later(const MountSearch& search, int position) {
    const char* point = search.table[position].mntonname;
    for (int i = position + 1; i < search.count; ++i)
        if (search.table[i].mntonname != nullptr && strcmp(search.table[i].mntonname, point) == 0) return true;
    return false;
}

// The next mount point that is writable, no kernel or device filesystem,
// not known_full, and has room; or null.
const char* next_filesystem_with_room(MountSearch& search, int required_mb, const char* known_full) {
    if (!search.started) {
        search.count = mount_table_get(&search.table, mount_nowait);
        search.started = true;
    }
    while (search.index < search.count) {
        int position = search.index++;
        const MountInfo& mount = search.table[position];
        if (mount.mntonname == nullptr || (mount.flags & mount_flag_rdonly) != 0) continue;
        if (mnttab_is_system(mount.mntonname, mount.type_name)) continue;
        // As long a name as a mount table entry can hold, and no longer.
        if (strlen(mount.mntonname) >= mount_name_size - 1) continue;
        if (strcmp(mount.mntonname, known_full) == 0 || hidden_by_later(search, position)) continue;
        if (fsinfo_mbfree(mount.mntonname, required_mb, nullptr, nullptr) == 1) return mount.mntonname;
    }
    return nullptr;
}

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

// Puts the link in place, failing with EEXIST when the name is taken;
// signals wait until it is also recorded.
[[nodiscard]] int make_link(int directory, const char* name, const char* target) {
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

// As root, a directory that another user owns or may change (without the
// sticky bit) could be swapped for a link to anywhere between two calls.
bool unsafe_for_root(const struct stat& info) {
    if (geteuid() != 0) return false;
    if (info.st_uid != 0) return true;
    bool others_write = (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0);
    return others_write && (info.st_mode & S_ISVTX) == 0;
}

// Makes the directory name in top, for this run alone: EEXIST when it is
// there already. Its mode is 0755 whatever the file-creation mask.
[[nodiscard]] int make_extraction_directory(int top, const char* name, struct stat& made) {
    if (mkdirat(top, name, 0700) != 0) return -1;
    int fd = openat(top, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &made) == 0 && fchmod(fd, 0755) == 0) {
        close(fd);
        return 0;
    }
    int error = errno;
    if (fd >= 0) close(fd);
    errno = error;
    return -1;
}

// Removes the directory this run made, when it is still that one and empty.
void remove_extraction_directory(int top, const char* name, const struct stat& made) {
    struct stat info;
    if (fstatat(top, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        info.st_dev == made.st_dev && info.st_ino == made.st_ino)
        unlinkat(top, name, AT_REMOVEDIR);
}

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

void keep_made_directory(int parent, const char* name, const struct stat& made) {
    if (made_directory.parent >= 0) close(made_directory.parent);   // an earlier check's
    made_directory.parent = parent;
    memcpy(made_directory.name, name, strlen(name) + 1);
    made_directory.made = made;
    made_directory.pending = true;
}

// An empty directory at the link's name was put there during the run, by
// a command that unpacked in the link's place.
void remove_empty_directory_at_link() {
    struct stat info;
    if (fstatat(temporary_link.directory, temporary_link.name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode))
        unlinkat(temporary_link.directory, temporary_link.name, AT_REMOVEDIR);   // fails unless empty
}

}  // namespace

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

// Runs once per process: small rather than fast.
[[gnu::cold]] int verify_fs_space(const SpaceRequest& request, char* link_path) {
    link_path[0] = '\0';
    const char* features = request.features != nullptr ? request.features : "";
    const int required_mb = request.required_mb;

    char vfyfs[value_size], fssub[value_size];
    bool has_vfyfs = false, has_fssub = false;
    FeatureList items;
    feature_list_parse(features, items);
    if (!feature_text(items, "VFYFS", vfyfs, has_vfyfs)) return -1;
    if (!has_vfyfs) return -1;
    if (!feature_text(items, "FSSUB", fssub, has_fssub)) return -1;
    // Such an archive was not made by this program, which refuses to build it.
    if (strlen(vfyfs) < 2) {
        fprintf(stderr, "VFYFS=%s: the archive's extraction directory needs 2 characters or more\n", visible(vfyfs));
        return -1;
    }
    if (strlen(fssub) < 2) {
        fprintf(stderr, "VFYFS=%s needs FSSUB= with a subdirectory name of 2 characters or more\n", visible(vfyfs));
        return -1;
    }
    // One name: a path would make directories on every filesystem tried.
    if (strchr(fssub, '/') != nullptr || strcmp(fssub, "..") == 0) {
        fprintf(stderr, "FSSUB=%s: the archive's subdirectory must be a single name without '/'\n", visible(fssub));
        return -1;
    }

    char absolute_vfyfs[path_size];
    if (!absolute_path(vfyfs, absolute_vfyfs, "getcwd")) return -1;

    // -t as given (one trailing '/' dropped) for messages, and its absolute
    // form, which the link must point into wherever it is.
    const bool has_temp = request.temp_path != nullptr && request.temp_path[0] != '\0';
    char temp_given[path_size] = "", temp_dir[path_size] = "";
    if (has_temp) {
        if (!format_path(temp_given, "%s", request.temp_path)) return -1;
        strip_trailing_slash(temp_given);
        if (!absolute_path(temp_given, temp_dir, temp_given)) return -1;
        strip_trailing_slash(temp_dir);
    }

    char vfyfs_dir[path_size];   // just found without room when the search runs
    memcpy(vfyfs_dir, absolute_vfyfs, strlen(absolute_vfyfs) + 1);
    strip_trailing_slash(vfyfs_dir);
    char base[path_size];
    memcpy(base, has_temp ? temp_dir : vfyfs_dir, strlen(has_temp ? temp_dir : vfyfs_dir) + 1);
    if (strcmp(base, "/") == 0) base[0] = '\0';

    char extraction_dir[path_size], link[path_size];
    if (!format_path(extraction_dir, "%s/%s", base, fssub)) return -1;
    if (!format_path(link, "%s/%s", vfyfs, fssub)) return -1;

    if (exists(extraction_dir)) {
        report_extraction_directory_exists(extraction_dir);
        return -1;
    }
    // The link replaces only a dangling link from an earlier run; anything
    // else there (a user's link to an installation too) is the user's.
    struct stat info;
    if (lstat(link, &info) == 0 && !is_dangling_link(link)) {
        report_extraction_directory_exists(link);
        return -1;
    }

    // -t is the one place tried: a path that cannot take the payload is
    // refused, never exchanged for another.
    if (has_temp) {
        struct stat temp_info;
        if (stat(temp_dir, &temp_info) != 0) {
            report_error(temp_given);
            return -1;
        }
        if (!S_ISDIR(temp_info.st_mode)) {
            errno = ENOTDIR;
            report_error(temp_given);
            return -1;
        }
        if (access(temp_dir, W_OK | X_OK) != 0) {
            report_error(temp_given);
            return -1;
        }
        // A failed query counts as room: the extraction itself will tell.
        if (fsinfo_mbfree(temp_dir, required_mb, nullptr, nullptr) == 0) {
            report_no_room(extraction_dir, required_mb, temp_given, fssub);
            return -1;
        }
    } else {
        if (fsinfo_mbfree(absolute_vfyfs, required_mb, nullptr, nullptr) != 0) return 0;
        fprintf(stderr, "%s: not enough space. Looking for space in other filesystems.\n", visible(extraction_dir));
    }

    // The link is made, and later removed, in this directory and nowhere else.
    int link_directory = open(vfyfs, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (link_directory < 0) {
        report_error(vfyfs);
        return -1;
    }

    MountSearch search{};
    bool temp_tried = false;
    bool declined = false;
    for (;;) {
        char directory[path_size];
        if (has_temp) {
            if (temp_tried) break;
            temp_tried = true;
            memcpy(directory, base, strlen(base) + 1);
        } else {
            const char* mountpoint = next_filesystem_with_room(search, required_mb, vfyfs_dir);
            if (mountpoint == nullptr) break;
            fprintf(stderr, "Trying %s ...\n", visible(mountpoint));
            if (!format_path(directory, "%s", mountpoint)) continue;
            if (strcmp(directory, "/") == 0) directory[0] = '\0';
        }

        char candidate[path_size];
        if (!format_path(candidate, "%s/%s", directory, fssub)) continue;
        if (exists(candidate)) {
            fprintf(stderr, "%s: already exists.\n", visible(candidate));
            continue;
        }
        int top = open(directory[0] != '\0' ? directory : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat top_info;
        if (top < 0 || fstat(top, &top_info) != 0) {
            report_error(directory[0] != '\0' ? directory : "/");
            if (top >= 0) close(top);
            continue;
        }
        if (unsafe_for_root(top_info)) {
            fprintf(stderr, "%s: owned or writable by another user: not used by root\n",
                    visible(directory[0] != '\0' ? directory : "/"));
            close(top);
            if (has_temp) {
                close(link_directory);
                return -1;
            }
            continue;
        }
        if (request.verbose && !link_accepted(candidate)) {
            declined = true;
            close(top);
            continue;
        }
        struct stat made;
        if (make_extraction_directory(top, fssub, made) != 0) {
            // Taken by another run since it was looked at; -t has no other place.
            if (errno == EEXIST && has_temp) {
                report_extraction_directory_exists(candidate);
                close(top);
                close(link_directory);
                return -1;
            }
            if (errno == EEXIST) {
                fprintf(stderr, "%s: already exists.\n", visible(candidate));
            } else {
                report_error(candidate);
            }
            close(top);
            continue;
        }
        if (make_link(link_directory, fssub, candidate) != 0) {
            int error = errno;
            remove_extraction_directory(top, fssub, made);
            close(top);
            // Another run's link, or something else put there meanwhile.
            if (error == EEXIST) {
                report_extraction_directory_exists(link);
                close(link_directory);
                return -1;
            }
            errno = error;
            report_error(candidate);
            continue;
        }
        keep_made_directory(top, fssub, made);
        memcpy(link_path, link, strlen(link) + 1);
        return 0;
    }

    close(link_directory);
    // A place the user turned down had room: saying there was none would lie.
    if (declined) {
        fprintf(stderr, "%s: not extracted: the temporary link was declined.\n", visible(extraction_dir));
        return -1;
    }
    // The "make at least" line names the directory that lacked the room, or
    // the -t path that could not be linked.
    report_no_room(extraction_dir, required_mb, has_temp ? temp_given : vfyfs, fssub);
    // A user who may not write at the top of any other filesystem still has
    // a directory of their own somewhere.
    if (!has_temp) report("Or run the archive again with -t DIR, a directory with room that you can write to.\n");
    return -1;
}

int make_path(const char* path, int mode) {
    if (path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    size_t length = strlen(path);
    if (length >= make_path_size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (access(path, X_OK) == 0) return 0;

    char prefix[make_path_size];
    for (size_t position = 1; position <= length; ++position) {
        if (path[position] != '/' && path[position] != '\0') continue;
        memcpy(prefix, path, position);
        prefix[position] = '\0';
        if (access(prefix, X_OK) == 0) continue;
        if (mkdir(prefix, static_cast<mode_t>(mode)) != 0) return -1;
        // The file-creation mask must not narrow the mode.
        (void)chmod(prefix, static_cast<mode_t>(mode));
    }
    return 0;
}

}  // namespace sxpak
