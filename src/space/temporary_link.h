// The temporary link the space check makes, recorded so that every way out
// of the process removes it (space_check.h has the removal).
#pragma once

#include <sys/stat.h>

namespace sxpak {

// Puts a symbolic link to target at name in directory, replacing only a
// dangling link an earlier run left there, and records it; -1 with errno
// EEXIST when the name is taken.
[[nodiscard]] int make_link(int directory, const char* name, const char* target);

// Removes the directory this run made, when it is still that one and empty.
void remove_extraction_directory(int top, const char* name, const struct stat& made);

// Records the directory made for the link (name in the open directory
// parent, which it now owns) until the run is over.
void keep_made_directory(int parent, const char* name, const struct stat& made);

}  // namespace sxpak
