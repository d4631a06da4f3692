// The listing of -l: header strings and the statistics line.
#pragma once

#include <cstdint>
#include <cstdio>

namespace sxpak {

struct StreamState;

// Lists the archives in order; a bad one does not stop the others. With more
// than one, each block starts with the archive's path. Returns the exit
// status: 0, or 1 when any archive failed. A listing that cannot be written
// ends the process with status 1.
[[nodiscard]] int list_archives(StreamState& s, const char* const* paths, int count);

// Writes the ratio numerator/denominator in tenths of a percent.
void print_ratio(int64_t numerator, int64_t denominator, FILE* out);

}  // namespace sxpak
