#include "space/space_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "space/fsinfo.h"
#include "space/mnttab.h"
#include "space/space_plan.h"
#include "space/temporary_link.h"

namespace sxpak {

namespace {

// The answer to the verbose question: false when declined. The end of the
// input declines: nobody said yes.
bool link_accepted(const char* candidate) {
    report("Creating temporary link to %s\n", visible(candidate));
    report("OK to create temporary link? [y]: ");
    char answer[4];
    if (fgets(answer, sizeof answer, stdin) == nullptr) {
        report("\n");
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
    if (fd < 0) return -1;
    int result = fstat(fd, &made) == 0 && fchmod(fd, 0755) == 0 ? 0 : -1;
    int error = errno;
    close(fd);
    errno = error;
    return result;
}

// One run of the check past its plan: the places tried for the directory
// and the link, until one takes them.
struct LinkSearch {
    const SpacePlan& plan;
    int link_directory;   // the link is made, and later removed, here alone
    char* link_path;      // the caller's: the link's path once it is made
    MountSearch mounts;
    bool declined;        // the user turned a place down
};

enum class Attempt { linked, next_place, refused };

// Makes the extraction directory in the open directory top (named top_name)
// and the link to it at candidate.
Attempt link_in(LinkSearch& search, int top, const char* top_name, const char* candidate) {
    const SpacePlan& plan = search.plan;
    struct stat top_info;
    if (fstat(top, &top_info) != 0) {
        report_error(top_name);
        return Attempt::next_place;
    }
    if (unsafe_for_root(top_info)) {
        report("%s: owned or writable by another user: not used by root\n", visible(top_name));
        return has_temp(plan) ? Attempt::refused : Attempt::next_place;
    }
    if (plan.verbose && !link_accepted(candidate)) {
        search.declined = true;
        return Attempt::next_place;
    }
    struct stat made;
    if (make_extraction_directory(top, plan.fssub, made) != 0) {
        // Taken by another run since it was looked at; -t has no other place.
        if (errno == EEXIST && has_temp(plan)) {
            report_extraction_directory_exists(candidate);
            return Attempt::refused;
        }
        if (errno == EEXIST) {
            report("%s: already exists.\n", visible(candidate));
        } else {
            report_error(candidate);
        }
        return Attempt::next_place;
    }
    if (make_link(search.link_directory, plan.fssub, candidate) != 0) {
        int error = errno;
        remove_extraction_directory(top, plan.fssub, made);
        // Another run's link, or something else put there meanwhile.
        if (error == EEXIST) {
            report_extraction_directory_exists(plan.link);
            return Attempt::refused;
        }
        errno = error;
        report_error(candidate);
        return Attempt::next_place;
    }
    keep_made_directory(top, plan.fssub, made);
    memcpy(search.link_path, plan.link, strlen(plan.link) + 1);
    return Attempt::linked;
}

// Tries the directory place (the -t path or a mount point) for the
// extraction directory and the link.
Attempt try_place(LinkSearch& search, const char* place) {
    char directory[path_size];
    if (!format_path(directory, "%s", place)) return Attempt::next_place;
    if (strcmp(directory, "/") == 0) directory[0] = '\0';
    char candidate[path_size];
    if (!format_path(candidate, "%s/%s", directory, search.plan.fssub)) return Attempt::next_place;
    if (path_exists(candidate)) {
        report("%s: already exists.\n", visible(candidate));
        return Attempt::next_place;
    }
    const char* top_name = directory[0] != '\0' ? directory : "/";
    int top = open(top_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        report_error(top_name);
        return Attempt::next_place;
    }
    Attempt attempt = link_in(search, top, top_name, candidate);
    // A linked place's directory is kept until the run is over.
    if (attempt != Attempt::linked) close(top);
    return attempt;
}

// -t is the one place tried: a path that cannot take the payload is refused,
// never exchanged for another. 1: go on and link; 0: extract in place; -1:
// refused (reported).
int check_first_place(const SpacePlan& plan) {
    if (!has_temp(plan)) {
        if (fsinfo_mbfree(plan.absolute_vfyfs, plan.required_mb, nullptr, nullptr) != 0) return 0;
        report("%s: not enough space. Looking for space in other filesystems.\n", visible(plan.extraction_dir));
        return 1;
    }
    struct stat temp_info;
    bool usable = stat(plan.temp_dir, &temp_info) == 0;
    if (usable && !S_ISDIR(temp_info.st_mode)) {
        errno = ENOTDIR;
        usable = false;
    }
    if (usable && access(plan.temp_dir, W_OK | X_OK) != 0) usable = false;
    if (!usable) {
        report_error(plan.temp_given);
        return -1;
    }
    // A failed query counts as room: the extraction itself will tell.
    if (fsinfo_mbfree(plan.temp_dir, plan.required_mb, nullptr, nullptr) == 0) {
        report_no_room(plan, plan.temp_given);
        return -1;
    }
    return 1;
}

// The -t path, or else every mounted filesystem with room, until one takes
// the directory and the link; 0 or -1 (reported).
int search_and_link(LinkSearch& search) {
    const SpacePlan& plan = search.plan;
    bool temp_tried = false;
    for (;;) {
        Attempt attempt;
        if (has_temp(plan)) {
            if (temp_tried) break;
            temp_tried = true;
            attempt = try_place(search, plan.temp_dir);
        } else {
            const char* mountpoint = next_filesystem_with_room(search.mounts, plan.required_mb, plan.vfyfs_dir);
            if (mountpoint == nullptr) break;
            report("Trying %s ...\n", visible(mountpoint));
            attempt = try_place(search, mountpoint);
        }
        if (attempt == Attempt::linked) return 0;
        if (attempt == Attempt::refused) return -1;
    }
    // A place the user turned down had room: saying there was none would lie.
    if (search.declined) {
        report("%s: not extracted: the temporary link was declined.\n", visible(plan.extraction_dir));
        return -1;
    }
    // The "make at least" line names the directory that lacked the room, or
    // the -t path that could not be linked.
    report_no_room(plan, has_temp(plan) ? plan.temp_given : plan.vfyfs);
    // A user who may not write at the top of any other filesystem still has
    // a directory of their own somewhere.
    if (!has_temp(plan)) report("Or run the archive again with -t DIR, a directory with room that you can write to.\n");
    return -1;
}

}  // namespace

// Runs once per process: small rather than fast.
[[gnu::cold]] int verify_fs_space(const SpaceRequest& request, char* link_path) {
    link_path[0] = '\0';
    SpacePlan plan;
    if (!space_plan_make(request, plan)) return -1;
    int first = check_first_place(plan);
    if (first <= 0) return first;
    int link_directory = open(plan.vfyfs, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (link_directory < 0) {
        report_error(plan.vfyfs);
        return -1;
    }
    LinkSearch search{plan, link_directory, link_path, {}, false};
    int result = search_and_link(search);
    // A link made keeps its directory open: it is removed through it.
    if (result != 0) close(link_directory);
    return result;
}

}  // namespace sxpak
