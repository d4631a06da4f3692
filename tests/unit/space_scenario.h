// The space check on real filesystems, the harness its tests share: each
// case runs in a child process with a private mount namespace holding small
// tmpfs filesystems, where every other mount is detached or read-only so
// that the search can only find the case's own.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "space/fsinfo.h"
#include "space/mnttab.h"
#include "space/space_check.h"
#include "test_support.h"

using namespace sxpak;

namespace {

constexpr int required_mb = 4;
constexpr int exit_skip = 77;
constexpr int exit_setup_failed = 78;

struct Tmpfs {
    std::string name;       // under the case's area, or an absolute mount point
    const char* size;       // 1m is full for required_mb, 8m has room
    bool readonly = false;
    const char* type = "tmpfs";
};

std::string mount_point(const Tmpfs& t, const std::string& area) {
    return t.name[0] == '/' ? t.name : area + "/" + t.name;
}

struct Scenario {
    std::vector<Tmpfs> mounts;
    bool isolated = true;                              // false: no namespace, no mounts
    std::string features;                              // the FeatureList; empty: no check
    std::string temp_path;
    bool verbose = false;
    std::string input;                                 // standard input
    std::string cwd;                                   // relative to the area
    std::function<void(const std::string& area)> prepare;
    std::vector<std::string> inspect;                  // paths under the area to describe afterwards
    std::function<std::string(const std::string& area)> probe;   // more facts, in the child
};

struct Outcome {
    bool skipped = false;
    std::string setup_error;
    int result = 0;
    std::string link;
    std::string messages;   // standard error
    std::string facts;
};

std::string read_text(const std::string& path) {
    auto bytes = test_support::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_fd(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// "missing", "file", "link -> TARGET" or "dir MODE [NAMES]".
std::string describe(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return "missing";
    if (S_ISLNK(info.st_mode)) {
        char target[1024];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        return "link -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (!S_ISDIR(info.st_mode)) return "file";
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    std::string text = std::string("dir ") + mode + " [";
    for (size_t i = 0; i < names.size(); ++i) text += (i ? " " : "") + names[i];
    return text + "]";
}

bool is_ancestor_or_same(const std::string& mount, const std::string& path) {
    if (mount == "/" || mount == path) return true;
    return path.compare(0, mount.size(), mount) == 0 && path.size() > mount.size() && path[mount.size()] == '/';
}

[[noreturn]] void child_fail(int report_fd, int code, const std::string& what) {
    write_fd(report_fd, what);
    _exit(code);
}

// Leaves the area's own tmpfs filesystems as the only writable mounts with room.
void isolate(const Scenario& s, const std::string& area, int report_fd) {
    if (unshare(CLONE_NEWNS) != 0)
        child_fail(report_fd, exit_skip, std::string("cannot make a mount namespace: ") + strerror(errno));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        child_fail(report_fd, exit_skip, std::string("cannot make mounts private: ") + strerror(errno));

    const MountInfo* table = nullptr;
    int count = mount_table_get(&table, mount_nowait);
    std::vector<std::string> points;
    for (int i = 0; i < count; ++i) points.emplace_back(table[i].mntonname);
    // Last first, so that mounts go before those they sit on.
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
        if (*it == "/proc") continue;   // the table itself; it never has room
        if (is_ancestor_or_same(*it, area))
            mount(nullptr, it->c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
        else
            umount2(it->c_str(), MNT_DETACH);
    }

    for (const Tmpfs& t : s.mounts) {
        std::string point = mount_point(t, area);
        std::string options = std::string("size=") + t.size + ",mode=0755";
        bool sized = std::string(t.type) == "tmpfs";
        if (mount(t.type, point.c_str(), t.type, 0, sized ? options.c_str() : nullptr) != 0)
            child_fail(report_fd, exit_setup_failed, "mount " + point + ": " + strerror(errno));
        if (t.readonly && mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            child_fail(report_fd, exit_setup_failed, "read-only remount " + point + ": " + strerror(errno));
    }

    count = mount_table_get(&table, mount_nowait);
    for (int i = 0; i < count; ++i) {
        std::string point = table[i].mntonname;
        if (point.compare(0, area.size() + 1, area + "/") == 0) continue;
        if (std::any_of(s.mounts.begin(), s.mounts.end(), [&](const Tmpfs& t) { return t.name == point; })) continue;
        if ((table[i].flags & mount_flag_rdonly) == 0 && fsinfo_mbfree(point.c_str(), required_mb, nullptr, nullptr) == 1)
            child_fail(report_fd, exit_setup_failed, "a writable mount with room remains: " + point);
    }
}

class SpaceCheck : public ::testing::Test {
protected:
    void SetUp() override {
        area = test_support::temp_dir();
        io = test_support::temp_dir();
    }

    Outcome run(const Scenario& s) {
        for (const Tmpfs& t : s.mounts)
            if (t.name[0] != '/') mkdir((area + "/" + t.name).c_str(), 0755);
        test_support::write_file(io + "/stdin", s.input);
        fflush(nullptr);

        pid_t pid = fork();
        if (pid == 0) {
            // Opened before the namespace exists, so the read-only remounts
            // inside it do not touch these files.
            int in = open((io + "/stdin").c_str(), O_RDONLY);
            int err = open((io + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int report = open((io + "/report").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || err < 0 || report < 0) _exit(exit_setup_failed);
            if (s.isolated) isolate(s, area, report);
            if (!s.cwd.empty() && chdir((area + "/" + s.cwd).c_str()) != 0)
                child_fail(report, exit_setup_failed, "chdir");
            if (s.prepare) s.prepare(area);

            std::string text;
            if (!s.features.empty()) {
                SpaceRequest request{s.features.c_str(), required_mb, s.temp_path.c_str(), s.verbose};
                dup2(in, 0);
                dup2(err, 2);
                char link[link_path_size];
                memset(link, 'x', sizeof link);
                int result = verify_fs_space(request, link);
                fflush(stderr);
                text = std::to_string(result) + "\n" + link + "\n";
            } else {
                text = "0\n\n";
            }
            for (const std::string& path : s.inspect) text += path + ": " + describe(area + "/" + path) + "\n";
            if (s.probe) text += s.probe(area);
            write_fd(report, text);
            _exit(0);
        }

        Outcome out;
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            out.setup_error = "the child did not finish";
            return out;
        }
        std::string report = read_text(io + "/report");
        if (WEXITSTATUS(status) == exit_skip) {
            out.skipped = true;
            out.setup_error = report;
            return out;
        }
        if (WEXITSTATUS(status) != 0) {
            out.setup_error = "setup failed: " + report;
            return out;
        }
        size_t first = report.find('\n');
        size_t second = report.find('\n', first + 1);
        out.result = std::stoi(report.substr(0, first));
        out.link = report.substr(first + 1, second - first - 1);
        out.facts = report.substr(second + 1);
        out.messages = read_text(io + "/stderr");
        return out;
    }

    std::string features(const std::string& vfyfs, const std::string& fssub = "pkg") {
        return "NAME=demo,VFYFS=" + vfyfs + ",FSSUB=" + fssub + ",NOCOMPR";
    }

    std::string no_space(const std::string& extraction_dir, const std::string& vfyfs, const std::string& fssub = "pkg") {
        return extraction_dir + ": not enough space to extract the archive.\n"
               "Please make at least " + std::to_string(required_mb) + "Mb available in " + vfyfs + ".\n"
               "Alternatively, you can make space available on another filesystem where a\n"
               "\"" + fssub + "\" directory can be created. Ensure that the \"" + fssub + "\" directory\n"
               "does not exist before trying again.\n";
    }

    // Without -t, the refusal ends naming it.
    std::string no_space_anywhere(const std::string& extraction_dir, const std::string& vfyfs) {
        return no_space(extraction_dir, vfyfs) +
               "Or run the archive again with -t DIR, a directory with room that you can write to.\n";
    }

    std::string declined(const std::string& extraction_dir) {
        return extraction_dir + ": not extracted: the temporary link was declined.\n";
    }

    std::string searching() {
        return area + "/vfy/pkg: not enough space. Looking for space in other filesystems.\n";
    }

    std::string area, io;
};

}  // namespace

#define RUN_OR_SKIP(out, scenario)                                 \
    Outcome out = run(scenario);                                   \
    if (out.skipped) GTEST_SKIP() << out.setup_error;              \
    ASSERT_EQ(out.setup_error, "")
