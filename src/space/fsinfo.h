// Free space and identity of the filesystem that holds a path.
#pragma once

#include <cstdint>

namespace sxpak {

// Blocks of block_size bytes per megabyte (1,048,576 bytes); 0 for blocks of
// 1,049,088 bytes or more, whose megabytes fsinfo_megabytes counts exactly.
[[nodiscard]] int64_t fsinfo_blocks_per_mb(int64_t block_size);

// Whole megabytes in count blocks of block_size bytes; 0 for a count of 0 or less.
[[nodiscard]] int64_t fsinfo_megabytes(int64_t block_size, int64_t count);

// 1 when path's filesystem has required_mb megabytes available, 0 when not,
// -1 when path cannot be queried (outputs untouched). Either output may be
// null; "/" is queried only for same_as_root.
[[nodiscard]] int fsinfo_mbfree(const char* path, int required_mb, int* same_as_root, int* free_mb);

}  // namespace sxpak
