#define _FILE_OFFSET_BITS 64   // 64-bit block counts on 32-bit systems too

#include "space/fsinfo.h"

#include <climits>
#include <cstring>

#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__DragonFly__) || defined(__OpenBSD__)
#include <sys/param.h>
#include <sys/mount.h>
#else
#include <sys/vfs.h>
#endif

namespace sxpak {

namespace {

// The fields of the platform's statfs record this module reads.
struct FsStat {
    int64_t block_size;
    int64_t blocks_available;
    uint32_t id;   // first word of the filesystem identifier
};

// Unsigned platform counts beyond INT64_MAX can only come from a negative
// figure stored unsigned; they wrap to negative and so count as nothing free.
int64_t signed_count(uint64_t count) { return static_cast<int64_t>(count); }

[[nodiscard]] bool fs_query(const char* path, FsStat& out) {
    struct statfs info;
    if (statfs(path, &info) != 0) return false;
    out.block_size = static_cast<int64_t>(info.f_bsize);
    out.blocks_available = signed_count(static_cast<uint64_t>(info.f_bavail));
    uint32_t id_words[2];
    static_assert(sizeof info.f_fsid >= sizeof id_words);
    memcpy(id_words, &info.f_fsid, sizeof id_words);
    out.id = id_words[0];
    return true;
}

int clamp_int(int64_t value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

int64_t fsinfo_blocks_per_mb(int64_t block_size) {
    int64_t units = block_size >= 512 ? block_size / 512 : 1;
    if (units == 0) units = 1;
    return 2048 / units;
}

int64_t fsinfo_megabytes(int64_t block_size, int64_t count) {
    if (count <= 0) return 0;
    int64_t per_mb = fsinfo_blocks_per_mb(block_size);
    if (per_mb != 0) return count / per_mb;
    // Blocks of a megabyte or more: count bytes, in 128 bits as their
    // product may not fit 64.
    unsigned __int128 bytes = static_cast<unsigned __int128>(count) * static_cast<uint64_t>(block_size);
    unsigned __int128 megabytes = bytes >> 20;
    return megabytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(megabytes);
}

int fsinfo_mbfree(const char* path, int required_mb, int* same_as_root, int* free_mb) {
    FsStat fs;
    if (!fs_query(path, fs)) return -1;
    // "/" is asked only by a caller that wants the answer: a search over
    // the mounts queries each of them once.
    if (same_as_root != nullptr) {
        FsStat root;
        *same_as_root = fs_query("/", root) && root.id == fs.id ? 1 : 0;
    }
    int megabytes = clamp_int(fsinfo_megabytes(fs.block_size, fs.blocks_available));
    if (free_mb != nullptr) *free_mb = megabytes;
    return megabytes >= required_mb ? 1 : 0;
}

}  // namespace sxpak
