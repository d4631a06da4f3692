// The default extraction's output: a new file in the current directory,
// put in place of the stored name only once the whole payload is in it.
#pragma once

namespace sxpak {

struct StreamState;

// Makes the new file for s.output_name; its descriptor, or -1
// (reported). Nothing already at that name is opened: a symbolic link or a
// directory there is refused, anything else is replaced at the end.
[[nodiscard]] int default_output_open(const StreamState& s);

// Closes the new file and, when complete is set, renames it over the
// stored name; otherwise, or when that fails, removes it. False when the
// file is not in place (reported, unless complete was false).
[[nodiscard]] bool default_output_finish(StreamState& s, bool complete);

}  // namespace sxpak
