// The build: an archive of the operands on standard output.
#pragma once

namespace sxpak {

struct StreamState;

// Writes the preamble and one member per operand to standard output
// through s, then ends the process with the build's status. The operands'
// names have been checked already (check_build_request).
[[noreturn]] void build_archive(StreamState& s, char** operands, int count);

}  // namespace sxpak
