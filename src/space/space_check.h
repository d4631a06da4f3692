// The space check before an extraction, and its temporary link.
#pragma once

namespace sxpak {

constexpr int link_path_size = 512;

// What the check needs from the archive and the command line.
struct SpaceRequest {
    const char* features = "";    // the archive's FeatureList (VFYFS=, FSSUB=)
    int required_mb = 0;          // room the payload needs
    const char* temp_path = "";   // -t, empty when not given
    bool verbose = false;         // -v: ask before making a link
};

// 0: extract (buffer empty, or the path of a temporary link to remove after
// the run with remove_temporary_link); -1: do not extract (reported).
// A link it makes is removed as well when the process exits without
// removing it, through fatal_exit too, or ends by any signal it can catch.
// The directory and the link are made where nothing stands (another run's
// are never taken over); as root, a directory that another user owns or may
// change is not used.
[[nodiscard]] int verify_fs_space(const SpaceRequest& request, char* link_path /* link_path_size bytes */);

// After a successful run: removes the temporary link the check made, if it
// is still the link it made (same target, same inode); what it points to
// stays. True when it removed the link, false when there was none or
// something else had taken its place. Safe to call more than once.
[[nodiscard]] bool release_temporary_link();

// After a failed run: removes the link as release_temporary_link does, and
// what the run left empty: the directory made for the link, and a directory
// put in the link's place. True when the directory made for the link stays
// because it holds files.
[[nodiscard]] bool release_failed_link();

// release_failed_link, for a cleanup.
void remove_temporary_link();

// While the temporary link is in place and the current directory is the one
// that holds it: a descriptor of the directory that holds the link's target,
// where the extract command can start so that a command that makes the
// FSSUB directory itself (tar for an entry "FSSUB/") finds a real directory
// there instead of replacing the link. -1 otherwise.
[[nodiscard]] int temporary_link_workdir();

}  // namespace sxpak
