/*
 * Tells whether a mount is a system one, either by an exact match of its filesystem type against
 * known kernel and device types or by a mount point at or under one of a few system trees. Either
 * argument may be null, and a null one is skipped.
 */
#include "space/mnttab.h"

#include <string_view>

namespace sxpak {

namespace {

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
        // The type must match whole: "proc" matches, but "procx" does not.
        for (std::string_view type : system_types)
            if (type == type_name) return true;
    }
    if (mountpoint == nullptr) return false;
    std::string_view point = mountpoint;
    for (std::string_view tree : system_trees) {
        if (point.substr(0, tree.size()) != tree) continue;
        // A shared prefix is not enough. "/device" starts with "/dev", but its next byte is 'e',
        // so only "/dev" itself or a path under "/dev/" counts.
        if (point.size() == tree.size() || point[tree.size()] == '/') return true;
    }
    return false;
}

}  // namespace sxpak
