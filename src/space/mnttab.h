// A walk through the mounted filesystems, one entry per call.
#pragma once

#include <cstdint>

namespace sxpak {

constexpr int mount_name_size = 128;

// One mounted filesystem; module storage, overwritten by the next
// successful mnttab_next or mnttab_find.
struct MountEntry {
    char mountpoint[mount_name_size];   // names of 128 characters or more are cut to 127
    char source[mount_name_size];       // backslashes replaced by '/'
    char fstype[32];                    // numeric filesystem type, in decimal
    char readonly;                      // 1 for a read-only mount
    int spare;
};

// Forgets the table: the next mnttab_next starts at the first entry.
void mnttab_reset();

// The next mounted filesystem, or null at the end (the walk then starts over).
[[nodiscard]] const MountEntry* mnttab_next();

// The first filesystem whose mount point or source equals name, or null;
// leaves the walk reset.
[[nodiscard]] const MountEntry* mnttab_find(const char* name);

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
    int64_t type;              // numeric filesystem type, 0 when not known yet
    uint64_t flags;            // mount_flag_rdonly
};

// Number of entries (0 on failure) and, in table, the layer's array, which
// the next call reuses.
[[nodiscard]] int mount_table_get(const MountInfo** table, int flags);

// The numeric type of the filesystem mounted at mountpoint, asked of the
// filesystem itself; 0 when it cannot be asked.
[[nodiscard]] int64_t mount_query_type(const char* mountpoint);

// Where the layer reads the table on systems without getmntinfo.
extern const char* mount_table_path;

}  // namespace sxpak
