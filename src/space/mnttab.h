// The mounted filesystems, and which of them are the system's own.
#pragma once

#include <cstdint>

namespace sxpak {

// Mount points of this length or more are passed over by the space check.
constexpr int mount_name_size = 128;

// True for a kernel or device filesystem, by its type name or by a mount
// point at or under /dev, /proc, /sys or /run: never a place to unpack to.
[[nodiscard]] bool mnttab_is_system(const char* mountpoint, const char* type_name);

// Platform layer (mount_table.cpp): the mounted filesystems in the kernel's
// order, as BSD getmntinfo gives them.

constexpr int mount_nowait = 2;              // do not ask the filesystems for fresh figures
constexpr uint64_t mount_flag_rdonly = 1;    // read-only mount

struct MountInfo {
    const char* mntonname;     // mount point
    const char* mntfromname;   // what was mounted
    const char* type_name;     // filesystem type name, "" when unknown
    uint64_t flags;            // mount_flag_rdonly
};

// Number of entries (0 on failure) and, in table, the layer's array, which
// the next call reuses.
[[nodiscard]] int mount_table_get(const MountInfo** table, int flags);

// Where the layer reads the table on systems without getmntinfo.
extern const char* mount_table_path;

}  // namespace sxpak
