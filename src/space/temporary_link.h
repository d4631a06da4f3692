// The temporary link the space check makes, recorded so that every way out
// of the process removes it (space_check.h has the removal).
#pragma once

namespace sxpak {

// Puts a symbolic link to target at name in directory, replacing only a
// dangling link an earlier run left there, and records it; -1 with errno
// EEXIST when the name is taken.
[[nodiscard]] int make_link(int directory, const char* name, const char* target);

}  // namespace sxpak
