// The extraction run: what an archive does when it is executed.
#pragma once

namespace sxpak {

struct StreamState;

// Unpacks the archive at path through s; 0 on success, anything else is a
// failure.
[[nodiscard]] int run_extraction(StreamState& s, const char* archive_path);

}  // namespace sxpak
