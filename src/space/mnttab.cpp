#include "space/mnttab.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace sxpak {

namespace {

struct MountWalk {
    const MountInfo* table;
    int count;
    int index;
};

MountWalk walk;
MountEntry entry;

// Bounded copy that always terminates.
void copy_name(char (&to)[mount_name_size], const char* from) {
    size_t length = from != nullptr ? strnlen(from, sizeof to - 1) : 0;
    if (length > 0) memcpy(to, from, length);
    to[length] = '\0';
}

const MountEntry* convert(const MountInfo& info) {
    copy_name(entry.source, info.mntfromname);
    for (char* c = entry.source; *c != '\0'; ++c)
        if (*c == '\\') *c = '/';
    copy_name(entry.mountpoint, info.mntonname);
    int64_t type = info.type != 0 ? info.type : mount_query_type(info.mntonname != nullptr ? info.mntonname : "");
    snprintf(entry.fstype, sizeof entry.fstype, "%" PRId64, type);
    entry.readonly = (info.flags & mount_flag_rdonly) != 0 ? 1 : 0;
    entry.spare = 0;
    return &entry;
}

// Kernel interfaces, devices and automounters, under their Linux and BSD names.
constexpr std::string_view system_types[] = {
    "anon_inodefs", "apparmorfs", "autofs",    "binfmt_misc", "bpf",     "cgroup",   "cgroup2",
    "configfs",     "cpuset",     "debugfs",   "devfs",       "devpts",  "devtmpfs", "efivarfs",
    "fdescfs",      "fusectl",    "hugetlbfs", "kernfs",      "linprocfs", "linsysfs", "mqueue",
    "mqueuefs",     "nfsd",       "nsfs",      "pipefs",      "proc",    "procfs",   "pstore",
    "ptyfs",        "rpc_pipefs", "securityfs", "selinuxfs",  "smackfs", "sockfs",   "sysfs",
    "tracefs",      "usbfs",      "xenfs",
};

constexpr std::string_view system_trees[] = {"/dev", "/proc", "/sys", "/run"};

}  // namespace

bool mnttab_is_system(const char* mountpoint, const char* type_name) {
    if (type_name != nullptr) {
        for (std::string_view type : system_types)
            if (type == type_name) return true;
    }
    if (mountpoint == nullptr) return false;
    std::string_view point = mountpoint;
    for (std::string_view tree : system_trees) {
        if (point.substr(0, tree.size()) != tree) continue;
        if (point.size() == tree.size() || point[tree.size()] == '/') return true;
    }
    return false;
}

void mnttab_reset() { walk = MountWalk{}; }

const MountEntry* mnttab_next() {
    if (walk.table == nullptr) walk.count = mount_table_get(&walk.table, mount_nowait);
    if (walk.index >= walk.count) {
        mnttab_reset();
        return nullptr;
    }
    const MountEntry* result = convert(walk.table[walk.index++]);
    // Only the position survives: the next call reads the table afresh.
    walk.table = nullptr;
    walk.count = 0;
    return result;
}

const MountEntry* mnttab_find(const char* name) {
    mnttab_reset();
    const MountInfo* table = nullptr;
    int count = mount_table_get(&table, mount_nowait);
    const MountEntry* result = nullptr;
    for (int i = 0; i < count && name != nullptr; ++i) {
        const MountInfo& info = table[i];
        if ((info.mntonname != nullptr && strcmp(info.mntonname, name) == 0) ||
            (info.mntfromname != nullptr && strcmp(info.mntfromname, name) == 0)) {
            result = convert(info);
            break;
        }
    }
    mnttab_reset();
    return result;
}

}  // namespace sxpak
