// A byte copy for the static executable: musl's memcpy and memmove start
// every copy with byte steps and a string instruction, which slows the
// decoder on the short copies of a match. The static
// build routes memcpy and memmove here; every other build uses the C
// library's and only the tests call this directly.
#pragma once

#include <cstddef>

namespace sxpak {

// memmove: right for any overlap of the two ranges.
void* copy_bytes(void* destination, const void* source, std::size_t n);

}  // namespace sxpak
